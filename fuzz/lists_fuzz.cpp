// Sequences of tagged-list operations, checked step by step against std::list as a model.
#include "lists/taggedlist.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <list>

namespace {

// The number itself is stored as the pointer and is not dereferenced, so items need no allocation;
// 0 becomes the null item.
void* item(std::uintptr_t v) {
    return reinterpret_cast<void*>(v);
}
std::uintptr_t value(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Compares instead of subtracting, because a pointer-sized difference may not fit the 16-bit
// result.
std::int16_t ascending(const void* a, const void* b, void*) {
    return value(a) < value(b) ? -1 : value(a) > value(b) ? 1 : 0;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Walks forward along the model and checks each back link on the way. At the end prev is the final
// node, or null for an empty list, which is what last must hold.
void checkSame(TaggedList* list, const std::list<std::uintptr_t>& model) {
    check(tlCount(list) == static_cast<std::int32_t>(model.size()));
    TaggedListNode* prev = nullptr;
    TaggedListNode* node = list->first;
    for (std::uintptr_t v : model) {
        check(node != nullptr && value(node->item) == v && node->prev == prev);
        prev = node;
        node = node->next;
    }
    check(node == nullptr && list->last == prev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TaggedList list;
    tlInit(&list, 0);
    std::list<std::uintptr_t> model;
    // Each step takes two bytes, operation then argument; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i] % 10;
        const std::uint8_t arg = data[i + 1];
        const std::uintptr_t v = arg % 16; // small values: many duplicates and some "none"
        switch (op) {
        case 0:
            check(tlAppend(&list, item(v)) != nullptr);
            model.push_back(v);
            break;
        case 1: {
            // Positions past the end, "negative" ones included, append.
            std::uint32_t pos = arg >= 240 ? 0xFFFFFFF0u + (arg & 0x0F) : arg % 24u;
            // An argument of 243 gives position 0xFFFFFFF3, while 30 gives 6.
            check(tlInsertAt(&list, item(v), pos) != nullptr);
            auto it = model.begin();
            // Clamped to the size, since advancing a std::list iterator past the end is undefined.
            std::advance(it, std::min<std::size_t>(pos, model.size()));
            model.insert(it, v);
            break;
        }
        case 2: {
            // The null item can't be removed by value: for 0 the expected result is 0 even when
            // the model holds zeros. Otherwise only the first match goes.
            auto it = v ? std::find(model.begin(), model.end(), v) : model.end();
            check(tlRemoveItem(&list, item(v)) == (it != model.end() ? 1 : 0));
            if (it != model.end())
                model.erase(it);
            break;
        }
        case 3: {
            std::uint32_t pos = arg % 24u;
            TaggedListNode* node = tlNodeAt(&list, pos);
            check((node != nullptr) == (pos < model.size()));
            if (node) {
                check(tlRemoveNode(&list, node) == 1);
                auto it = model.begin();
                std::advance(it, pos);
                model.erase(it);
            }
            break;
        }
        case 4: {
            auto it = std::find(model.begin(), model.end(), v);
            std::int32_t expected =
                it == model.end() ? -1
                                  : static_cast<std::int32_t>(std::distance(model.begin(), it));
            // The index search does find a stored 0, unlike tlFindNode below, which must return
            // null for it.
            check(tlIndexOf(&list, item(v)) == expected);
            TaggedListNode* found = tlFindNode(&list, item(v));
            check(v == 0 ? found == nullptr : (found != nullptr) == (it != model.end()));
            break;
        }
        case 5: {
            std::uint32_t pos = arg % 24u;
            // Null may mean a stored 0 or a position past the end, so the model's size decides
            // which is expected.
            void* got = tlItemAt(&list, pos);
            if (pos < model.size()) {
                auto it = model.begin();
                std::advance(it, pos);
                check(value(got) == *it);
            } else {
                check(got == nullptr);
            }
            break;
        }
        case 6:
            // Only arguments divisible by 8 clear, so that lists get a chance to grow.
            if (arg % 8 == 0) {
                check(tlClear(&list) == 1);
                model.clear();
            }
            break;
        case 7:
            check(tlBubbleSort(&list, ascending, nullptr) == 1);
            // Equal values can't be told apart here, so the order of duplicates is not compared
            // for either sort.
            model.sort();
            break;
        case 8:
            check(tlQuickSort(&list, ascending, nullptr) == 1);
            model.sort();
            break;
        case 9: {
            // The low three bits pick one position and the next three the other: 26 gives 2 and 3.
            // Equal positions must still return 1 and change nothing; a position past the end
            // gives a null node and an expected 0.
            TaggedListNode* a = tlNodeAt(&list, arg % 8u);
            TaggedListNode* b = tlNodeAt(&list, (arg >> 3) % 8u);
            check(tlSwapItems(a, b) == (a && b ? 1 : 0));
            if (a && b) {
                auto ia = model.begin();
                std::advance(ia, arg % 8u);
                auto ib = model.begin();
                std::advance(ib, (arg >> 3) % 8u);
                std::iter_swap(ia, ib);
            }
            break;
        }
        }
        // Comparing after every step stops the run at the operation that broke the list.
        checkSame(&list, model);
    }
    // Cleared while the record is still valid, because once magic is 0 the list calls refuse it
    // and could not release the nodes.
    check(tlClear(&list) == 1);
    list.magic = 0; // an invalid record refuses everything
    check(tlCount(&list) == -1 && tlAppend(&list, item(1)) == nullptr);
    return 0;
}
