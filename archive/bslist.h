// Typed owning lists of list items over the tagged list, and the two item classes of the
// archive catalogue.
#pragma once

#include <cstdint>

#include "archive/bsroot.h"
#include "archive/records.h"
#include "lists/taggedlist.h"

// One catalogue entry per file header.
struct TSFile {
    char* name;  // owned copy of the header's name
    char* extra; // owned, or null; the reader leaves it null
    std::int16_t package;
};

class TSPackHeaderLI : public BSRoot {
  public:
    explicit TSPackHeaderLI(TSPackHeader* header);
    ~TSPackHeaderLI() override; // frees data
    TSPackHeader* data;
};

class TSFileLI : public BSRoot {
  public:
    explicit TSFileLI(TSFile* file);
    ~TSFileLI() override; // frees the entry's name, then extra, then the entry
    TSFile* data;
};

class BSListIterator {
  public:
    explicit BSListIterator(TaggedListNode* node) : current(node) {}
    BSRoot* operator*() const { return static_cast<BSRoot*>(current->item); }
    BSListIterator& operator++() {
        if (current)
            current = current->next;
        return *this;
    }
    bool operator!=(const BSListIterator& other) const { return current != other.current; }

  private:
    TaggedListNode* current;
};

class BSList {
  public:
    explicit BSList(std::uint8_t ownsItems);
    ~BSList();
    BSList(const BSList&) = delete;
    BSList& operator=(const BSList&) = delete;

    // Appends the item; the list owns it from here on when ownsItems is 1. Returns the new
    // node, or null when memory runs out (the item is then not owned).
    TaggedListNode* append(BSRoot* item);
    void remove(TaggedListNode* node);
    void clear();
    std::int32_t count() { return tlCount(&list); }
    BSListIterator begin() { return BSListIterator(tlFirst(&list)); }
    BSListIterator end() { return BSListIterator(nullptr); }

    std::uint8_t ownsItems;
    TaggedList list;
};
