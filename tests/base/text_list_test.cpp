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

// With `unique`, the match rule decides: ignoring case or exact.
TEST(TextList, UniqueAppendFollowsTheMatchRule) {
    struct row {
        const char* text;
        bool unique, exactMatch;
        int countAfter;
    } const rows[] = {
        {"beta", true, false, 2},  // "Beta" is there ignoring case
        {"BETA", true, false, 2},
        {"beta", true, true, 3},   // not there exactly
        {"Beta", true, true, 2},
        {"Beta", false, true, 3},  // without `unique` a duplicate is added
        {"gamma", true, false, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " unique " << r.unique << " exact " << r.exactMatch);
        _textList list;
        list.append("alpha");
        list.append("Beta");
        list.append(r.text, r.unique, r.exactMatch);
        ASSERT_EQ(list.count, r.countAfter);
        EXPECT_EQ(narrowOf<500>(list.item(list.count - 1)), str500(r.countAfter == 3 ? r.text : "Beta"));
    }
}

TEST(TextList, IndexOutsideTheListGivesTheFirstItem) {
    _textList list;
    for (const char* s : {"first", "middle", "last"}) list.append(s);
    for (int index : {-1, 3, 99, -99})
        EXPECT_EQ(narrowOf<500>(list.item(index)), str500("first")) << index;
    EXPECT_EQ(narrowOf<500>(list.item(2)), str500("last"));
}

// An item of the list handed back to it: the growth moves or frees the array it points into.
TEST(TextList, AppendsItsOwnItems) {
    _textList list;
    list.append("first");
    list.append("second");
    for (int round = 0; round < 6; ++round) list.append(list.items[round % 2].view());
    ASSERT_EQ(list.count, 8);
    for (int i = 0; i < list.count; ++i) EXPECT_EQ(narrowOf<500>(list.item(i)), str500(i % 2 ? "second" : "first")) << i;
    // A unique append of its own item (matched ignoring case) adds nothing.
    list.append(list.items[7].view(), true, false);
    EXPECT_EQ(list.count, 8);
}

// An empty text may come as a view without characters: it matches an empty item, exactly or not.
TEST(TextList, FindsAnEmptyText) {
    _textList list;
    list.append("x");
    list.append("");
    for (bool exact : {true, false}) {
        EXPECT_EQ(list.find(textView<char16_t>(), exact), 1) << exact;
        EXPECT_EQ(list.find(wstr500().view(), exact), 1) << exact;
    }
    list.append(textView<char16_t>(), true);
    EXPECT_EQ(list.count, 2);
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
