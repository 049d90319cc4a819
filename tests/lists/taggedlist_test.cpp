#include "lists/taggedlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <random>
#include <vector>

namespace {

// Items are small integers disguised as pointers; 0 stands for "none".
void* item(std::uintptr_t v) {
    return reinterpret_cast<void*>(v);
}
std::uintptr_t value(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

std::vector<std::uintptr_t> items(TaggedList* list) {
    std::vector<std::uintptr_t> out;
    for (TaggedListNode* n = tlFirst(list); n; n = n->next)
        out.push_back(value(n->item));
    return out;
}

// Walks the chain both ways and checks the invariants of a valid list.
void expectConsistent(TaggedList* list) {
    std::int32_t forward = 0;
    TaggedListNode* prev = nullptr;
    for (TaggedListNode* n = list->first; n; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        prev = n;
        ++forward;
    }
    EXPECT_EQ(list->last, prev);
    EXPECT_EQ(list->count, forward);
}

struct CompareLog {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> calls;
};

std::int16_t ascending(const void* a, const void* b, void* user) {
    if (user)
        static_cast<CompareLog*>(user)->calls.emplace_back(value(a), value(b));
    return value(a) < value(b) ? -1 : value(a) > value(b) ? 1 : 0;
}

class TaggedListTest : public ::testing::Test {
  protected:
    void SetUp() override { tlInit(&list, 0); }
    void TearDown() override { tlClear(&list); }
    void fill(std::initializer_list<std::uintptr_t> values) {
        for (std::uintptr_t v : values)
            ASSERT_NE(tlAppend(&list, item(v)), nullptr);
    }
    TaggedList list;
};

TEST(TaggedListInvalid, EveryOperationFailsOnAWrongTag) {
    TaggedList bad;
    tlInit(&bad, 0);
    TaggedListNode* node = tlAppend(&bad, item(7));
    ASSERT_NE(node, nullptr);
    bad.magic = 0xF125;
    EXPECT_EQ(tlCount(&bad), -1);
    EXPECT_EQ(tlFirst(&bad), nullptr);
    EXPECT_EQ(tlLast(&bad), nullptr);
    EXPECT_EQ(tlClear(&bad), 0);
    EXPECT_EQ(tlAppend(&bad, item(1)), nullptr);
    EXPECT_EQ(tlInsertAt(&bad, item(1), 0), nullptr);
    EXPECT_EQ(tlRemoveNode(&bad, node), 0);
    EXPECT_EQ(tlRemoveItem(&bad, item(7)), 0);
    EXPECT_EQ(tlFindNode(&bad, item(7)), nullptr);
    EXPECT_EQ(tlIndexOf(&bad, item(7)), -1);
    EXPECT_EQ(tlItemAt(&bad, 0), nullptr);
    EXPECT_EQ(tlNodeAt(&bad, 0), nullptr);
    EXPECT_EQ(tlBubbleSort(&bad, ascending, nullptr), 0);
    EXPECT_EQ(tlQuickSort(&bad, ascending, nullptr), 0);
    TaggedList* pointer = &bad;
    EXPECT_EQ(tlFree(&pointer), 0);
    EXPECT_EQ(pointer, &bad);
    // Nothing changed or was released.
    EXPECT_EQ(bad.count, 1);
    EXPECT_EQ(bad.first, node);
    EXPECT_EQ(node->item, item(7));
    bad.magic = TAGGED_LIST_MAGIC;
    EXPECT_EQ(tlClear(&bad), 1);
}

TEST(TaggedListInvalid, NullArguments) {
    tlInit(nullptr, 0); // does nothing
    EXPECT_EQ(tlCount(nullptr), -1);
    EXPECT_EQ(tlFree(nullptr), 0);
    TaggedList* none = nullptr;
    EXPECT_EQ(tlFree(&none), 0);
    EXPECT_EQ(tlSwapItems(nullptr, nullptr), 0);
}

TEST(TaggedListLifetime, CreateAndFree) {
    TaggedList* list = tlCreate(1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->magic, TAGGED_LIST_MAGIC);
    EXPECT_EQ(list->autoFree, 1u);
    // With autoFree the list releases its items; the leak checker of the sanitizer build
    // catches it when it does not.
    ASSERT_NE(tlAppend(list, std::malloc(16)), nullptr);
    EXPECT_EQ(tlFree(&list), 1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(TaggedListTest, ClearKeepsTagAndAutoFree) {
    list.autoFree = 0;
    void* kept = std::malloc(8);
    fill({1, 2});
    ASSERT_NE(tlAppend(&list, kept), nullptr);
    EXPECT_EQ(tlClear(&list), 1);
    EXPECT_EQ(list.magic, TAGGED_LIST_MAGIC);
    EXPECT_EQ(list.autoFree, 0u);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    // Without autoFree the item survives: freeing it here is not a double free.
    std::free(kept);
}

TEST_F(TaggedListTest, InsertAtPositions) {
    // Position 0 on an empty list: the node is both first and last.
    TaggedListNode* only = tlInsertAt(&list, item(5), 0);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(list.first, only);
    EXPECT_EQ(list.last, only);
    ASSERT_NE(tlInsertAt(&list, item(1), 0), nullptr);            // front
    ASSERT_NE(tlInsertAt(&list, item(3), 1), nullptr);            // middle
    ASSERT_NE(tlInsertAt(&list, item(9), 3), nullptr);            // position == count: end
    ASSERT_NE(tlInsertAt(&list, item(11), 100), nullptr);         // beyond: end
    ASSERT_NE(tlInsertAt(&list, item(13), 0xFFFFFFFFu), nullptr); // "negative": end
    EXPECT_EQ(items(&list), (std::vector<std::uintptr_t>{1, 3, 5, 9, 11, 13}));
    expectConsistent(&list);
    EXPECT_EQ(value(tlLast(&list)->item), 13u);
}

TEST_F(TaggedListTest, PositionalAccess) {
    EXPECT_EQ(tlNodeAt(&list, 0), nullptr);
    fill({10, 20, 30});
    EXPECT_EQ(value(tlItemAt(&list, 0)), 10u);
    EXPECT_EQ(value(tlItemAt(&list, 2)), 30u);
    EXPECT_EQ(tlItemAt(&list, 3), nullptr);
    EXPECT_EQ(tlNodeAt(&list, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(tlNodeAt(&list, 1), list.first->next);
}

TEST_F(TaggedListTest, SearchTreatsNoneDifferently) {
    fill({4, 0, 6});
    EXPECT_EQ(tlFindNode(&list, nullptr), nullptr);
    EXPECT_EQ(tlRemoveItem(&list, nullptr), 0);
    EXPECT_EQ(tlIndexOf(&list, nullptr), 1);
    EXPECT_EQ(tlIndexOf(&list, item(6)), 2);
    EXPECT_EQ(tlIndexOf(&list, item(7)), -1);
    EXPECT_EQ(tlFindNode(&list, item(6)), list.last);
    EXPECT_EQ(tlRemoveItem(&list, item(7)), 0);
    EXPECT_EQ(list.count, 3);
}

TEST_F(TaggedListTest, RemoveNodesAnywhere) {
    fill({1, 2, 3, 4});
    EXPECT_EQ(tlRemoveNode(&list, nullptr), 0);
    EXPECT_EQ(tlRemoveItem(&list, item(1)), 1); // first
    EXPECT_EQ(tlRemoveItem(&list, item(4)), 1); // last
    EXPECT_EQ(tlRemoveItem(&list, item(2)), 1);
    EXPECT_EQ(items(&list), (std::vector<std::uintptr_t>{3}));
    expectConsistent(&list);
    EXPECT_EQ(tlRemoveNode(&list, list.first), 1); // the only node
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.count, 0);
}

TEST_F(TaggedListTest, BubbleSortPassesAsDocumented) {
    fill({3, 1, 2});
    TaggedListNode* first = list.first;
    CompareLog log;
    EXPECT_EQ(tlBubbleSort(&list, ascending, &log), 1);
    EXPECT_EQ(items(&list), (std::vector<std::uintptr_t>{1, 2, 3}));
    // First pass (limit 2): 3-1 exchanged, then 3-2; second pass (limit 1): 1-2, no exchange.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> expected = {{3, 1}, {3, 2}, {1, 2}};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(list.first, first); // nodes stay, items move
}

TEST_F(TaggedListTest, BubbleSortOfSortedListCostsOnePass) {
    fill({1, 2, 3, 4, 5});
    CompareLog log;
    EXPECT_EQ(tlBubbleSort(&list, ascending, &log), 1);
    EXPECT_EQ(log.calls.size(), 4u);
    EXPECT_EQ(tlBubbleSort(&list, nullptr, nullptr), 0);
}

// The deepest stack frame that a comparison ran in.
struct DepthProbe {
    std::uintptr_t deepest = UINTPTR_MAX;
};

std::int16_t ascendingProbed(const void* a, const void* b, void* user) {
    DepthProbe& probe = *static_cast<DepthProbe*>(user);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here < probe.deepest)
        probe.deepest = here;
    return ascending(a, b, nullptr);
}

// Input already in order (or reversed, or all equal) makes every partition as uneven as it can
// be; the recursion must still stay shallow: measured on the stack, not only on the result.
TEST_F(TaggedListTest, QuickSortStaysShallowOnOrderedInput) {
    constexpr std::uintptr_t N = 3000;
    for (int order = 0; order < 3; ++order) {
        tlClear(&list);
        for (std::uintptr_t i = 1; i <= N; ++i)
            ASSERT_NE(tlAppend(&list, item(order == 0 ? i : order == 1 ? N + 1 - i : 7)), nullptr);
        DepthProbe probe;
        const auto base = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        ASSERT_EQ(tlQuickSort(&list, ascendingProbed, &probe), 1);
        ASSERT_NE(probe.deepest, UINTPTR_MAX);
        // A few frames; a recursion as deep as the list would take hundreds of KiB.
        EXPECT_LT(base - probe.deepest, 16u * 1024) << "order " << order;
        const std::vector<std::uintptr_t> sorted = items(&list);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << "order " << order;
    }
}

TEST_F(TaggedListTest, SortsOfZeroOrOneItemCompareNothing) {
    CompareLog log;
    EXPECT_EQ(tlQuickSort(&list, ascending, &log), 1);
    EXPECT_EQ(tlBubbleSort(&list, ascending, &log), 1);
    fill({42});
    EXPECT_EQ(tlQuickSort(&list, ascending, &log), 1);
    EXPECT_EQ(tlBubbleSort(&list, ascending, &log), 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(tlQuickSort(&list, nullptr, nullptr), 0);
}

// Items that compare by key alone: key * 1000 + a tag that tells equal keys apart.
std::int16_t byKey(const void* a, const void* b, void*) {
    const std::uintptr_t ka = value(a) / 1000, kb = value(b) / 1000;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Both sorts on random data with many equal keys; the nodes stay in place. The bubble sort
// never exchanges equal items, so it gives what a stable sort gives; the quick sort only
// orders the keys.
class TaggedListSort : public ::testing::TestWithParam<int> {};

TEST_P(TaggedListSort, OrdersTheKeysAndKeepsTheNodes) {
    const bool quick = GetParam() == 0;
    std::mt19937 rng(1234);
    for (int size : {2, 3, 7, 64, 300}) {
        TaggedList list;
        tlInit(&list, 0);
        std::vector<std::uintptr_t> model;
        std::vector<TaggedListNode*> nodes;
        for (int i = 0; i < size; ++i) {
            std::uintptr_t v = (1 + rng() % 20) * 1000 + static_cast<std::uintptr_t>(i);
            model.push_back(v);
            nodes.push_back(tlAppend(&list, item(v)));
        }
        EXPECT_EQ(quick ? tlQuickSort(&list, byKey, nullptr) : tlBubbleSort(&list, byKey, nullptr),
                  1);
        const auto keyLess = [](std::uintptr_t a, std::uintptr_t b) { return a / 1000 < b / 1000; };
        std::vector<std::uintptr_t> sorted = items(&list);
        if (quick) {
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), keyLess)) << "size " << size;
            std::sort(sorted.begin(), sorted.end());
            std::sort(model.begin(), model.end());
        } else {
            std::stable_sort(model.begin(), model.end(), keyLess);
        }
        EXPECT_EQ(sorted, model) << "size " << size;
        std::vector<TaggedListNode*> after;
        for (TaggedListNode* n = list.first; n; n = n->next)
            after.push_back(n);
        EXPECT_EQ(after, nodes);
        tlClear(&list);
    }
}

// The quick sort's order of equal items follows from its partition, the range's last item as
// pivot: 2a 1a 2b 1b partitions around 1b into 1b | 1a 2b 2a, then around 2a into 1a | 2a 2b.
TEST_F(TaggedListTest, QuickSortOrdersEqualItemsAsItsPartitionDoes) {
    fill({2001, 1001, 2002, 1002});
    EXPECT_EQ(tlQuickSort(&list, byKey, nullptr), 1);
    EXPECT_EQ(items(&list), (std::vector<std::uintptr_t>{1002, 1001, 2001, 2002}));
}

TEST(TaggedListSortDepth, QuickSortOfSortedInputDoesNotRecurseDeeply) {
    TaggedList list;
    tlInit(&list, 0);
    for (std::uintptr_t v = 1; v <= 3000; ++v)
        tlAppend(&list, item(v));
    EXPECT_EQ(tlQuickSort(&list, ascending, nullptr), 1);
    EXPECT_EQ(value(list.first->item), 1u);
    EXPECT_EQ(value(list.last->item), 3000u);
    tlClear(&list);
}

INSTANTIATE_TEST_SUITE_P(Sorts, TaggedListSort, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Quick") : std::string("Bubble");
                         });

// Random sequences of operations checked against std::list as a model.
TEST(TaggedListModel, RandomOperations) {
    std::mt19937 rng(99);
    TaggedList list;
    tlInit(&list, 0);
    std::list<std::uintptr_t> model;
    for (int step = 0; step < 5000; ++step) {
        std::uintptr_t v = rng() % 50;
        switch (rng() % 5) {
        case 0:
            tlAppend(&list, item(v));
            model.push_back(v);
            break;
        case 1: {
            std::uint32_t pos = rng() % (model.size() + 3);
            tlInsertAt(&list, item(v), pos);
            auto it = model.begin();
            std::advance(it, std::min<std::size_t>(pos, model.size()));
            model.insert(it, v);
            break;
        }
        case 2: {
            int removed = tlRemoveItem(&list, item(v));
            auto it = v ? std::find(model.begin(), model.end(), v) : model.end();
            EXPECT_EQ(removed, it != model.end() ? 1 : 0);
            if (it != model.end())
                model.erase(it);
            break;
        }
        case 3: {
            auto it = std::find(model.begin(), model.end(), v);
            std::int32_t expected =
                it == model.end() ? -1
                                  : static_cast<std::int32_t>(std::distance(model.begin(), it));
            EXPECT_EQ(tlIndexOf(&list, item(v)), expected);
            break;
        }
        case 4:
            if (rng() % 50 == 0) {
                tlClear(&list);
                model.clear();
            }
            break;
        }
        ASSERT_EQ(tlCount(&list), static_cast<std::int32_t>(model.size()));
    }
    EXPECT_EQ(items(&list), std::vector<std::uintptr_t>(model.begin(), model.end()));
    expectConsistent(&list);
    tlClear(&list);
}

} // namespace
