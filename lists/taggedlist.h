// A doubly linked list of untyped item pointers whose record carries a tag: every operation
// checks the tag first, and on a record that is not a valid list changes nothing and returns
// its failure value.
#pragma once

#include <cstdint>

constexpr std::uint32_t TAGGED_LIST_MAGIC = 0xF124;

struct TaggedListNode {
    void* item;
    TaggedListNode* next;
    TaggedListNode* prev;
};

struct TaggedList {
    std::uint32_t magic;
    std::int32_t count;
    TaggedListNode* first;
    TaggedListNode* last;
    std::uint32_t autoFree; // non-zero: removing a node also frees its item (std::free)
};

// Negative: first sorts before second; 0: equal; positive: after.
typedef std::int16_t (*TaggedListCompare)(const void* first, const void* second, void* user);

void tlInit(TaggedList* list, std::uint32_t autoFree);
TaggedList* tlCreate(std::uint32_t autoFree);
int tlClear(TaggedList* list);
int tlFree(TaggedList** list);
TaggedListNode* tlAppend(TaggedList* list, void* item);
TaggedListNode* tlInsertAt(TaggedList* list, void* item, std::uint32_t position);
int tlRemoveNode(TaggedList* list, TaggedListNode* node);
int tlRemoveItem(TaggedList* list, void* item);
TaggedListNode* tlFindNode(TaggedList* list, void* item);
std::int32_t tlIndexOf(TaggedList* list, void* item);
void* tlItemAt(TaggedList* list, std::uint32_t position);
TaggedListNode* tlNodeAt(TaggedList* list, std::uint32_t position);
std::int32_t tlCount(TaggedList* list);
TaggedListNode* tlFirst(TaggedList* list);
TaggedListNode* tlLast(TaggedList* list);
int tlSwapItems(TaggedListNode* a, TaggedListNode* b);
int tlBubbleSort(TaggedList* list, TaggedListCompare compare, void* user);
int tlQuickSort(TaggedList* list, TaggedListCompare compare, void* user);
