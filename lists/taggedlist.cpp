/*
 * Keeps a doubly linked list of item pointers, with first, last and count updated together.
 * Insertions meet in linkAfter and single removals in tlRemoveNode, so the links are changed in
 * few places. A record has to pass through tlInit or tlCreate before other calls accept it,
 * because they test its magic. Positions start at 0 and are found by walking from the front. Both
 * sorts exchange items and leave the nodes linked as they were, so a node pointer held across a
 * sort may then carry a different item.
 */
#include "lists/taggedlist.h"

#include <cstdlib>
#include <cstring>

namespace {

bool valid(const TaggedList* list) {
    return list && list->magic == TAGGED_LIST_MAGIC;
}

// calloc leaves next and prev null until linkAfter sets them.
TaggedListNode* newNode(void* item) {
    TaggedListNode* node = static_cast<TaggedListNode*>(std::calloc(1, sizeof(TaggedListNode)));
    if (node)
        node->item = item;
    return node;
}

// Links node in behind before, or at the front when before is null.
void linkAfter(TaggedList* list, TaggedListNode* before, TaggedListNode* node) {
    // Reads before->next ahead of overwriting it below. In an empty list before and first are both
    // null, so the node becomes first and last at once.
    node->prev = before;
    node->next = before ? before->next : list->first;
    if (node->next)
        node->next->prev = node;
    else
        list->last = node;
    if (before)
        before->next = node;
    else
        list->first = node;
    ++list->count;
}

// With autoFree set, items must come from the malloc family, and one pointer must not sit in two
// nodes, or it would be freed twice.
void releaseItem(const TaggedList* list, void* item) {
    if (list->autoFree && item)
        std::free(item);
}

// Sorts the positions low..high (both included) by exchanging items, the pivot being the
// range's last element. Positions are signed so that i - 1 below low stays representable.
void quickSortRange(TaggedList* list, std::int32_t low, std::int32_t high,
                    TaggedListCompare compare, void* user) {
    // Example with 3 1 2: the pivot is 2, the scans stop at 3 and 1 and exchange them, giving 1 3
    // 2. Then i stops at 1, and exchanging that item with the pivot gives 1 2 3.
    while (low < high) {
        std::int32_t i = low;
        std::int32_t j = high - 1;
        // l and r move in step with i and j, so the list is walked from the front only once per
        // range for each of them.
        TaggedListNode* l = tlNodeAt(list, static_cast<std::uint32_t>(low));
        TaggedListNode* r = tlNodeAt(list, static_cast<std::uint32_t>(high - 1));
        TaggedListNode* p = tlNodeAt(list, static_cast<std::uint32_t>(high));
        for (;;) {
            // Stops at the pivot at the latest: comparing the pivot item with itself is not
            // negative.
            while (compare(l->item, p->item, user) < 0) {
                ++i;
                l = l->next;
            }
            // The j > i test keeps r from walking off the front of the range when no item there is
            // below the pivot.
            if (compare(r->item, p->item, user) >= 0 && j > i) {
                do {
                    --j;
                    r = r->prev;
                } while (compare(r->item, p->item, user) >= 0 && j > i);
            }
            if (j <= i)
                break;
            tlSwapItems(l, r);
        }
        // Items before i are now below the pivot and those from i on are not, so this puts the
        // pivot in its final place, and both remaining parts leave it out. If i reached high, l is
        // p and nothing changes.
        tlSwapItems(l, p);
        // Recurse into the smaller part and loop on the larger one, so that the depth of the
        // recursion stays logarithmic even for input that is already in order.
        if (i - low < high - i) {
            quickSortRange(list, low, i - 1, compare, user);
            low = i + 1;
        } else {
            quickSortRange(list, i + 1, high, compare, user);
            high = i - 1;
        }
    }
}

} // namespace

// Overwrites the record without looking at it, so nodes still linked there would be lost; tlClear
// is the call for a list in use.
void tlInit(TaggedList* list, std::uint32_t autoFree) {
    if (!list)
        return;
    std::memset(list, 0, sizeof(*list));
    list->magic = TAGGED_LIST_MAGIC;
    list->autoFree = autoFree;
}

TaggedList* tlCreate(std::uint32_t autoFree) {
    TaggedList* list = static_cast<TaggedList*>(std::malloc(sizeof(TaggedList)));
    if (!list)
        return nullptr;
    tlInit(list, autoFree);
    return list;
}

int tlClear(TaggedList* list) {
    if (!valid(list))
        return 0;
    TaggedListNode* node = list->first;
    while (node) {
        // Must be read before the node is freed.
        TaggedListNode* next = node->next;
        releaseItem(list, node->item);
        std::free(node);
        node = next;
    }
    // autoFree is passed by value, so the setting survives the memset and the emptied list can be
    // used again.
    tlInit(list, list->autoFree);
    return 1;
}

// Takes the address of the caller's pointer to null it, so a second call returns 0. The record
// itself is freed, so it must come from tlCreate, not from a local or embedded TaggedList.
int tlFree(TaggedList** list) {
    if (!list || !*list)
        return 0;
    if (!tlClear(*list))
        return 0;
    (*list)->magic = 0;
    std::free(*list);
    *list = nullptr;
    return 1;
}

TaggedListNode* tlAppend(TaggedList* list, void* item) {
    if (!valid(list))
        return nullptr;
    // If this fails, the list is unchanged and the item still belongs to the caller, even with
    // autoFree set.
    TaggedListNode* node = newNode(item);
    if (node)
        linkAfter(list, list->last, node);
    return node;
}

// Positions beyond the end append.
TaggedListNode* tlInsertAt(TaggedList* list, void* item, std::uint32_t position) {
    if (!valid(list))
        return nullptr;
    TaggedListNode* node = newNode(item);
    if (!node)
        return nullptr;
    // Null means the front. With three items, position 2 links behind node 1, while position 9
    // finds no node and falls back to last. In an empty list last is null too, so the item becomes
    // the first.
    TaggedListNode* before = nullptr;
    if (position != 0) {
        before = tlNodeAt(list, position - 1);
        if (!before)
            before = list->last;
    }
    linkAfter(list, before, node);
    return node;
}

// node must be linked in this list, since first, last and count are adjusted on that basis. With
// autoFree set the item is gone afterwards as well.
int tlRemoveNode(TaggedList* list, TaggedListNode* node) {
    if (!valid(list) || !node)
        return 0;
    if (list->first == node)
        list->first = node->next;
    if (list->last == node)
        list->last = node->prev;
    if (node->prev)
        node->prev->next = node->next;
    if (node->next)
        node->next->prev = node->prev;
    --list->count;
    releaseItem(list, node->item);
    std::free(node);
    return 1;
}

// Compares pointers, not contents, and removes the first match only. tlFindNode rejects a bad list
// and a null item, so both give 0.
int tlRemoveItem(TaggedList* list, void* item) {
    TaggedListNode* node = tlFindNode(list, item);
    if (!node)
        return 0;
    return tlRemoveNode(list, node);
}

TaggedListNode* tlFindNode(TaggedList* list, void* item) {
    if (!valid(list) || !item)
        return nullptr;
    for (TaggedListNode* node = list->first; node; node = node->next)
        if (node->item == item)
            return node;
    return nullptr;
}

// Unlike tlFindNode, accepts a null item and finds the first node that holds one.
std::int32_t tlIndexOf(TaggedList* list, void* item) {
    if (!valid(list))
        return -1;
    std::int32_t position = 0;
    for (TaggedListNode* node = tlFirst(list); node; node = node->next, ++position)
        if (node->item == item)
            return position;
    return -1;
}

// Null can mean no such position or a node whose item is null; tlNodeAt tells them apart.
void* tlItemAt(TaggedList* list, std::uint32_t position) {
    TaggedListNode* node = tlNodeAt(list, position);
    return node ? node->item : nullptr;
}

TaggedListNode* tlNodeAt(TaggedList* list, std::uint32_t position) {
    if (!valid(list) || !list->first)
        return nullptr;
    TaggedListNode* node = list->first;
    for (std::uint32_t i = 0; i < position && node; ++i)
        node = node->next;
    return node;
}

// -1 marks an invalid list, as 0 is the count of an empty one.
std::int32_t tlCount(TaggedList* list) {
    return valid(list) ? list->count : -1;
}

TaggedListNode* tlFirst(TaggedList* list) {
    return valid(list) ? list->first : nullptr;
}

TaggedListNode* tlLast(TaggedList* list) {
    return valid(list) ? list->last : nullptr;
}

int tlSwapItems(TaggedListNode* a, TaggedListNode* b) {
    if (!a || !b)
        return 0;
    void* item = a->item;
    a->item = b->item;
    b->item = item;
    return 1;
}

int tlBubbleSort(TaggedList* list, TaggedListCompare compare, void* user) {
    if (!valid(list) || !compare)
        return 0;
    // The number of neighbouring pairs, so node->next exists throughout a pass. Empty and one-item
    // lists count as sorted.
    std::int32_t limit = list->count - 1;
    if (limit <= 0)
        return 1;
    for (;;) {
        std::int32_t exchanges = 0;
        TaggedListNode* node = list->first;
        for (std::int32_t j = 0; j < limit; ++j, node = node->next) {
            // Exchanging only on a positive result keeps equal items in their order.
            if (compare(node->item, node->next->item, user) > 0) {
                tlSwapItems(node, node->next);
                ++exchanges;
            }
        }
        if (exchanges == 0 || limit <= 1)
            return 1;
        // The pass has moved its largest item to position limit, so the next one can stop earlier:
        // 3 2 1 becomes 2 1 3, then 1 2 3.
        --limit;
    }
}

int tlQuickSort(TaggedList* list, TaggedListCompare compare, void* user) {
    if (!valid(list) || !compare)
        return 0;
    // An empty list gives the range 0 to -1, which ends at once. Equal items may change order:
    // with 2a 2b 1, the pivot 1 trades places with 2a, giving 1 2b 2a.
    quickSortRange(list, 0, list->count - 1, compare, user);
    return 1;
}
