#include "base/text_list.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kx {
namespace {

wstr500 w(const char* s) { return wideOf<500>(s); }

TEST(TextList, AppendFindItemRemove) {
    _textList list;
    list.append("alpha");
    list.append("Beta");
    list.append("beta", true, false); // already there ignoring case
    list.append("beta", true, true);  // exact: a new text
    list.append("alpha", false);      // duplicates allowed without `unique`
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.find(w("BETA").view(), false), 1);
    EXPECT_EQ(list.find(w("BETA").view(), true), -1);
    EXPECT_EQ(list.find(w("beta").view(), true), 2);

    EXPECT_EQ(narrowOf<500>(list.item(1)), str500("Beta"));
    EXPECT_EQ(narrowOf<500>(list.item(-1)), str500("alpha"));
    EXPECT_EQ(narrowOf<500>(list.item(4)), str500("alpha"));

    list.remove(7);
    list.remove(-1);
    EXPECT_EQ(list.count, 4);
    list.remove(0);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(narrowOf<500>(list.item(0)), str500("Beta"));
    EXPECT_EQ(narrowOf<500>(list.item(2)), str500("alpha"));
}

TEST(TextList, EmptyListAnswersSafely) {
    _textList list;
    EXPECT_EQ(list.find(w("x").view()), -1);
    EXPECT_TRUE(list.item(0).isEmpty());
    list.remove(0);
    EXPECT_EQ(list.count, 0);
}

TEST(TextList, AssignmentCopiesEveryItem) {
    _textList a;
    for (const char* s : {"one", "two", "three"}) a.append(s);
    _textList b;
    b.append("old");
    b = a;
    a.clear();
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(narrowOf<500>(b.item(2)), str500("three"));
    _textList c(b);
    EXPECT_EQ(c.count, 3);
}

int allowed = 0;
void* failingRealloc(void* block, std::size_t bytes) {
    if (allowed-- <= 0) return nullptr;
    return std::realloc(block, bytes);
}

TEST(TextList, FailedGrowthEmptiesTheList) {
    _textList list;
    auto original = _textList::reallocator;
    _textList::reallocator = failingRealloc;
    allowed = 2;
    list.append("a");
    list.append("b");
    list.append("c"); // cannot grow: everything goes
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);

    _textList source;
    _textList::reallocator = original;
    source.append("x");
    _textList::reallocator = failingRealloc;
    allowed = 0;
    _textList copy;
    copy = source; // the copy's allocation fails: left empty
    EXPECT_EQ(copy.count, 0);
    _textList::reallocator = original;
}

} // namespace
} // namespace kx
