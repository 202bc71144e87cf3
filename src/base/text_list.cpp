/*
 * Keeps the items as one realloc'd block of fixed-size wide texts, which are copied bytewise on
 * assignment and removal. Every allocation goes through the replaceable reallocator, and any
 * failure leaves the list empty rather than half-built.
 */
#include "base/text_list.h"

#include <cstdlib>
#include <new>

namespace kx {

_textList::reallocFn _textList::reallocator = [](void* block, std::size_t bytes) { return std::realloc(block, bytes); };

void _textList::clear() {
    std::free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

_textList& _textList::operator=(const _textList& other) {
    if (this == &other) return *this;
    clear();
    if (other.count <= 0) return *this;
    // The copy gets exactly as many places as the source has items, not the source's spare
    // capacity; if that allocation fails, the list stays empty.
    auto* block = static_cast<itemType*>(reallocator(nullptr, sizeof(itemType) * static_cast<std::size_t>(other.count)));
    if (!block) return *this;
    std::memcpy(static_cast<void*>(block), other.items, sizeof(itemType) * static_cast<std::size_t>(other.count));
    items = block;
    count = other.count;
    capacity = other.count;
    return *this;
}

void _textList::append(textView<char16_t> text, bool unique, bool exactMatch) {
    if (unique && find(text, exactMatch) >= 0) return;
    // The text may be one of our own items, which the reallocation moves or frees: copy it first.
    itemType copy;
    copy.assign(text);
    if (count == capacity) {
        // Capacities run 1, 2, 4, 8 and so on. A failed realloc keeps the old block, which clear
        // then frees.
        int places = capacity > 0 ? capacity * 2 : 1;
        auto* grown = static_cast<itemType*>(reallocator(items, sizeof(itemType) * static_cast<std::size_t>(places)));
        if (!grown) {
            clear();
            return;
        }
        items = grown;
        capacity = places;
    }
    // The item is built in place from the copy, since the place past count holds no object yet.
    new (&items[count]) itemType(copy);
    ++count;
}

void _textList::append(const char* text, bool unique, bool exactMatch) {
    wstr500 wide;
    wide.widen(text);
    append(wide.view(), unique, exactMatch);
}

int _textList::find(textView<char16_t> text, bool exactMatch) const {
    for (int i = 0; i < count; ++i) {
        const itemType& it = items[i];
        if (exactMatch) {
            // An empty view may carry no pointer at all, which memcmp must not be handed.
            if (it.length == text.length && (text.length == 0 || std::memcmp(it.characters, text.data, text.length * sizeof(char16_t)) == 0)) return i;
        } else if (equalsNoCase(it.view(), text)) {
            return i;
        }
    }
    return -1;
}

const _textList::itemType& _textList::item(int index) const {
    static const itemType empty;
    if (count <= 0) return empty;
    // An empty list answers with one shared empty text, so callers always get a reference to a
    // valid item.
    if (index < 0 || index >= count) index = 0;
    return items[index];
}

void _textList::remove(int index) {
    if (index < 0 || index >= count) return;
    // Later items move down one place and keep their order, while capacity stays the same.
    // Example: removing index 1 of 4 moves the two items at 2 and 3.
    std::memmove(static_cast<void*>(items + index), items + index + 1, sizeof(itemType) * static_cast<std::size_t>(count - index - 1));
    --count;
}

} // namespace kx
