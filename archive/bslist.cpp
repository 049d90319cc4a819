/*
 * Clearing or destroying a BSList passes its nodes one by one to remove, which deletes an owned
 * item before dropping the node; the item's destructor then frees its malloc-style record.
 */
#include "archive/bslist.h"

#include <cstdlib>

TSPackHeaderLI::TSPackHeaderLI(TSPackHeader* header) : BSRoot(&tsPackHeaderLIClass), data(header) {}

TSPackHeaderLI::~TSPackHeaderLI() {
    std::free(data);
}

TSFileLI::TSFileLI(TSFile* file) : BSRoot(&tsFileLIClass), data(file) {}

TSFileLI::~TSFileLI() {
    if (!data)
        return;
    std::free(data->name);
    std::free(data->extra);
    std::free(data);
}

BSList::BSList(std::uint8_t owns) : ownsItems(owns) {
    tlInit(&list, 0);
}

BSList::~BSList() {
    clear();
}

TaggedListNode* BSList::append(BSRoot* item) {
    return tlAppend(&list, item);
}

void BSList::remove(TaggedListNode* node) {
    if (!node)
        return;
    // Ownership means exactly 1: with 2 the items stay alive. BSRoot's virtual destructor makes
    // this delete run the derived class's frees.
    if (ownsItems == 1 && node->item)
        delete static_cast<BSRoot*>(node->item);
    tlRemoveNode(&list, node);
}

void BSList::clear() {
    TaggedListNode* node = tlFirst(&list);
    while (node) {
        // Read before remove, so the walk never touches a node already taken off the list.
        TaggedListNode* next = node->next;
        remove(node);
        node = next;
    }
}
