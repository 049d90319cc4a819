/*
 * Runs BSList through appending, clearing and iterating, and the class records through className
 * and isA. Ownership is made visible by items that raise a shared counter when destroyed: a list
 * built with flag 1 deletes its items on clear, with any other flag tested it only drops them. The
 * last test follows the base links between class records.
 */
#include "archive/bslist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// An item that counts its destructions.
class CountingItem : public BSRoot {
  public:
    // The counter is borrowed and must outlive the item, which writes to it in its destructor.
    explicit CountingItem(int* counter) : counter(counter) {}
    ~CountingItem() override { ++*counter; }
    int* counter;
};

TEST(BSList, OwningListDestroysItemsOnClearAndIsHarmlessTwice) {
    int destroyed = 0;
    BSList list(1);
    list.clear(); // empty: nothing
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(list.append(new CountingItem(&destroyed)), nullptr);
    EXPECT_EQ(list.count(), 3);
    list.clear();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list.count(), 0);
    list.clear();
    EXPECT_EQ(destroyed, 3);
}

TEST(BSList, NonOwningListLeavesItemsAlive) {
    int destroyed = 0;
    // These items live on the stack, so a list that deleted them would corrupt memory.
    CountingItem a(&destroyed), b(&destroyed);
    {
        BSList list(0);
        list.append(&a);
        list.append(&b);
        list.clear();
        EXPECT_EQ(list.count(), 0);
        list.append(&a);
    } // the destructor clears too
    EXPECT_EQ(destroyed, 0);
}

TEST(BSList, OnlyFlagValueOneOwns) {
    int destroyed = 0;
    CountingItem a(&destroyed);
    BSList list(2);
    list.append(&a);
    list.clear();
    EXPECT_EQ(destroyed, 0);
}

TEST(BSList, NullItemIsRemovedWithoutDestructor) {
    BSList list(1);
    // The returned pointer tells whether the append worked, not which item was stored, so it is
    // non-null even here.
    ASSERT_NE(list.append(nullptr), nullptr);
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(BSList, IteratesInOrder) {
    BSList list(1);
    std::vector<TSPackHeader*> headers;
    for (int i = 0; i < 3; ++i) {
        TSPackHeader* h = static_cast<TSPackHeader*>(std::calloc(1, sizeof(TSPackHeader)));
        h->index = static_cast<std::int16_t>(i * 10);
        headers.push_back(h);
        list.append(new TSPackHeaderLI(h));
    }
    std::vector<std::int16_t> seen;
    for (BSListIterator it = list.begin(), end = list.end(); it != end; ++it)
        seen.push_back(static_cast<TSPackHeaderLI*>(*it)->data->index);
    EXPECT_EQ(seen, (std::vector<std::int16_t>{0, 10, 20}));
    BSListIterator empty = BSList(1).begin();
    EXPECT_FALSE(empty != list.end());
}

TEST(BSRoot, ClassNamesAndIsA) {
    // The item releases the strings itself, so they must come from the heap; a literal would break
    // that.
    TSFile* file = static_cast<TSFile*>(std::calloc(1, sizeof(TSFile)));
    file->name = strdup("tamsel.exe");
    file->extra = strdup("second text");
    TSFileLI item(file); // frees name, extra and entry
    EXPECT_STREQ(item.className(), "TSFileLI");
    EXPECT_TRUE(item.isA(&tsFileLIClass));
    // A class matches itself and its bases, but not its siblings.
    EXPECT_TRUE(item.isA(&bsRootClass));
    EXPECT_FALSE(item.isA(&tsPackHeaderLIClass));
    EXPECT_FALSE(item.isA(&tsFileHeaderLIClass));
    BSRoot root;
    EXPECT_STREQ(root.className(), "BSRoot");
    EXPECT_FALSE(root.isA(&tsFileLIClass));
    EXPECT_STREQ(tsArchiveClass.name, "TSArchive");
    EXPECT_EQ(tsArchiveClass.base, &bsRootClass);
}

} // namespace
