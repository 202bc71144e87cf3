// The one growable container of texts: command-line arguments on their way to a launch and the
// names a folder listing collects.
#pragma once

#include "base/fixed_string.h"

namespace kx {

class _textList {
public:
    using itemType = wstr500;

    _textList() = default;
    _textList(const _textList& other) { *this = other; }
    _textList& operator=(const _textList& other);
    ~_textList() { clear(); }

    void clear();
    // Adds a copy at the end. With `unique` a text already present (exactly, or ignoring ASCII
    // case) is not added again. When the list cannot grow it is emptied and the text dropped.
    void append(textView<char16_t> text, bool unique = false, bool exactMatch = true);
    void append(const char* text, bool unique = false, bool exactMatch = true);
    int find(textView<char16_t> text, bool exactMatch = true) const;
    // Out-of-range indexes give the first item (an empty text for an empty list).
    const itemType& item(int index) const;
    void remove(int index);

    int count = 0;
    itemType* items = nullptr;

    // Allocation seam: tests replace it to prove the empty-on-failure rule.
    using reallocFn = void* (*)(void* block, std::size_t bytes);
    static reallocFn reallocator;

private:
    // Places allocated; the list doubles them when full, so that a listing of n names costs n
    // copies of a name, not n * n / 2 (twenty thousand names of 1 KB each grown one by one copy
    // 200 GB).
    int capacity = 0;
};

} // namespace kx
