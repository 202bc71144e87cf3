// Room base/: what every room builds on (texts, time, errors, files, rights, commands, the
// system's calls); it includes nothing of ours above it.
//
// Fixed-capacity, length-prefixed text. Every text of the service lives in one of these: they
// sit inside records and stack frames, never allocate, copy whole, and cut at their capacity
// instead of failing, so a runaway path or message can never overrun a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kx {

// Case folding of the service: ASCII letters only, so names never change under a code page.
constexpr int foldAscii(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// The integer code of a character as the string operations see it: 8-bit characters are
// signed (0xE9 is -23), 16-bit ones unsigned. Mixing widths widens 8-bit by sign extension.
constexpr int charCode(char c) { return static_cast<signed char>(c); }
constexpr int charCode(char16_t c) { return static_cast<int>(c); }
constexpr char16_t widenChar(char c) { return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c))); }

template <typename Ch> constexpr Ch toCh(char c) {
    if constexpr (std::is_same_v<Ch, char>) return c;
    else return widenChar(c);
}
template <typename Ch> constexpr Ch toCh(char16_t c) {
    if constexpr (std::is_same_v<Ch, char16_t>) return c;
    else return static_cast<char>(c);
}

// Two texts of different widths are compared at the wider one, the 8-bit side widened as
// `widen` does it: an 8-bit 0xE9 meets a 16-bit 0xFFE9, never 0x00E9.
template <typename A, typename B> using widerChar = std::conditional_t<(sizeof(A) >= sizeof(B)), A, B>;
template <typename W, typename Ch> constexpr int foldedCode(Ch c) { return foldAscii(charCode(toCh<W>(c))); }

template <typename Ch> std::size_t textLength(const Ch* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// A borrowed view of characters, so that every operation takes a zero-terminated text or
// another fixed string alike.
template <typename Ch> struct textView {
    const Ch* data = nullptr;
    std::size_t length = 0;
    textView() = default;
    textView(const Ch* text) : data(text), length(textLength(text)) {}
    textView(const Ch* text, std::size_t n) : data(text), length(text ? n : 0) {}
};

template <int N, typename Ch = char> class _fixedString {
    static_assert(N > 0 && N < 32767, "capacity must fit the signed 16-bit length rules");

public:
    using charType = Ch;
    static constexpr int capacity = N;

    uint16_t length = 0;
    Ch characters[N + 1] = {};

    _fixedString() = default;
    _fixedString(const Ch* text) { assign(text); }
    template <int M> _fixedString(const _fixedString<M, Ch>& other) { assign(other); }

    const Ch* c_str() const { return characters; }
    Ch* data() { return characters; }
    int size() const { return length; }
    Ch operator[](int i) const { return characters[i]; }
    Ch& operator[](int i) { return characters[i]; }
    textView<Ch> view() const { return textView<Ch>(characters, length); }
    operator textView<Ch>() const { return view(); }

    void clear() {
        length = 0;
        std::memset(characters, 0, sizeof(characters));
    }

    // A null text clears; positions behind the terminator are zeroed, so the whole array is
    // defined after an assignment.
    void assign(const Ch* text) {
        if (!text) {
            clear();
            return;
        }
        assignChars(text, textLength(text));
    }
    template <int M> void assign(const _fixedString<M, Ch>& other) { assignChars(other.characters, other.length); }
    void assign(textView<Ch> v) {
        if (!v.data) {
            clear();
            return;
        }
        assignChars(v.data, v.length);
    }

    // 8-bit text into a 16-bit string: each byte sign-extended, no code page involved.
    void widen(const char* text) {
        if (!text) {
            clear();
            return;
        }
        std::size_t n = textLength(text);
        if (n > N) n = N;
        for (std::size_t i = 0; i < n; ++i) characters[i] = toCh<Ch>(text[i]);
        for (std::size_t i = n; i <= N; ++i) characters[i] = 0;
        length = static_cast<uint16_t>(n);
    }

    // The count is read as a signed 16-bit number: anything negative empties the string.
    void setLength(int n) {
        int16_t s = static_cast<int16_t>(n);
        if (s < 0) {
            length = 0;
            characters[0] = 0;
            return;
        }
        length = static_cast<uint16_t>(s > N ? N : s);
        characters[length] = 0;
    }

    void syncLength() {
        for (int i = 0; i < N; ++i) {
            if (characters[i] == 0) {
                length = static_cast<uint16_t>(i);
                return;
            }
        }
        length = N;
        characters[N] = 0;
    }

    // A length beyond the capacity (the field is public: a caller that fills `characters` sets
    // it) counts as full: the room is never computed from it, which would wrap around to a huge
    // count and write past the array.
    void appendBytes(const Ch* p, std::size_t count) {
        if (length > N) setLength(N);
        if (!p || count == 0 || length == N) return;
        std::size_t room = static_cast<std::size_t>(N - length);
        std::size_t n = count <= room ? count : room;
        for (std::size_t i = 0; i < n; ++i) characters[length + i] = p[i];
        length = static_cast<uint16_t>(length + n);
        characters[length] = 0;
    }
    void append(const Ch* text) { appendBytes(text, textLength(text)); }
    template <int M> void append(const _fixedString<M, Ch>& other) { appendBytes(other.characters, other.length); }
    void append(textView<Ch> v) { appendBytes(v.data, v.length); }
    void append(Ch c) { appendBytes(&c, 1); }

    // 8-bit text appended to a 16-bit string (sign-extended like `widen`).
    template <typename C = Ch, typename = std::enable_if_t<std::is_same_v<C, char16_t>>>
    void append(const char* text) {
        std::size_t n = textLength(text);
        for (std::size_t i = 0; i < n && length < N; ++i) characters[length++] = widenChar(text[i]);
        characters[length] = 0;
    }
    template <typename C = Ch, typename = std::enable_if_t<std::is_same_v<C, char16_t>>>
    void append(char c) {
        if (length < N) characters[length++] = widenChar(c);
        characters[length] = 0;
    }

    // A number is appended whole or not at all, and never into the last two positions.
    void appendNumber(int64_t value) {
        int room = N - 2 - length;
        if (room < 2) return;
        char digits[24];
        int n = formatDecimal(value, digits);
        if (n + 1 > room) return;
        for (int i = 0; i < n; ++i) characters[length + i] = toCh<Ch>(digits[i]);
        characters[length + n] = 0;
        syncLength();
    }

    // Zero-padded to at least `width` characters: 7 with width 3 gives 007.
    void appendNumberPadded(int64_t value, int width) {
        char digits[24];
        int n = formatDecimal(value, digits);
        for (int zeros = 0; n + zeros < width && length < N; ++zeros) characters[length++] = toCh<Ch>('0');
        characters[length] = 0;
        for (int i = 0; i < n && length < N; ++i) characters[length++] = toCh<Ch>(digits[i]);
        characters[length] = 0;
    }

    bool isEmpty() const { return length == 0; }
    bool isNotEmpty() const { return length != 0; }

    void toUpper() {
        for (int i = 0; i < length; ++i) characters[i] = static_cast<Ch>(foldAscii(characters[i]));
    }

private:
    void assignChars(const Ch* p, std::size_t n) {
        if (n > N) n = N;
        // memmove: the source may be this very string (s.assign(s.view())).
        std::memmove(characters, p, n * sizeof(Ch));
        for (std::size_t i = n; i <= N; ++i) characters[i] = 0;
        length = static_cast<uint16_t>(n);
    }

    static int formatDecimal(int64_t value, char* out) {
        char rev[24];
        int n = 0;
        uint64_t u = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            rev[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        int k = 0;
        if (value < 0) out[k++] = '-';
        while (n) out[k++] = rev[--n];
        out[k] = 0;
        return k;
    }
};

using str25 = _fixedString<25>;
using str50 = _fixedString<50>;
using str100 = _fixedString<100>;
using str150 = _fixedString<150>;
using str200 = _fixedString<200>;
using str250 = _fixedString<250>;
using str300 = _fixedString<300>;
using str500 = _fixedString<500>;
using str1000 = _fixedString<1000>;
using wstr100 = _fixedString<100, char16_t>;
using wstr250 = _fixedString<250, char16_t>;
using wstr500 = _fixedString<500, char16_t>;
using wstr1000 = _fixedString<1000, char16_t>;

// ---- comparisons -----------------------------------------------------------------------

// Exact equality: same length, same characters.
template <int N, int M, typename Ch> bool operator==(const _fixedString<N, Ch>& a, const _fixedString<M, Ch>& b) {
    return a.length == b.length && std::memcmp(a.characters, b.characters, a.length * sizeof(Ch)) == 0;
}

template <typename A, typename B> bool equalCharsNoCase(const A* a, const B* b, std::size_t n) {
    using W = widerChar<A, B>;
    for (std::size_t i = 0; i < n; ++i)
        if (foldedCode<W>(a[i]) != foldedCode<W>(b[i])) return false;
    return true;
}

template <typename Ch> bool equalsNoCase(textView<Ch> a, textView<Ch> b) {
    return a.length == b.length && equalCharsNoCase(a.data, b.data, a.length);
}
template <int N, int M, typename Ch> bool equalsNoCase(const _fixedString<N, Ch>& a, const _fixedString<M, Ch>& b) {
    return equalsNoCase(a.view(), b.view());
}
template <int N, typename Ch> bool equalsNoCase(const _fixedString<N, Ch>& a, const Ch* b) {
    return equalsNoCase(a.view(), textView<Ch>(b));
}
inline bool equalsNoCase(const char* a, const char* b) { return equalsNoCase(textView<char>(a), textView<char>(b)); }

// Sorts by the case-folded characters as unsigned storage bytes; 16-bit characters compare
// low byte first, the way their storage lies in memory on the machines we run on.
template <typename Ch> int compareNoCase(textView<Ch> a, textView<Ch> b) {
    std::size_t n = a.length < b.length ? a.length : b.length;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned ca = static_cast<unsigned>(foldAscii(charCode(a.data[i]))) & (sizeof(Ch) == 1 ? 0xFFu : 0xFFFFu);
        unsigned cb = static_cast<unsigned>(foldAscii(charCode(b.data[i]))) & (sizeof(Ch) == 1 ? 0xFFu : 0xFFFFu);
        for (std::size_t byte = 0; byte < sizeof(Ch); ++byte) {
            unsigned ba = (ca >> (8 * byte)) & 0xFFu, bb = (cb >> (8 * byte)) & 0xFFu;
            if (ba != bb) return ba < bb ? -1 : 1;
        }
    }
    if (a.length == b.length) return 0;
    return a.length < b.length ? -1 : 1;
}
template <int N, int M, typename Ch> int compareNoCase(const _fixedString<N, Ch>& a, const _fixedString<M, Ch>& b) {
    return compareNoCase(a.view(), b.view());
}

template <int N, typename Ch, typename P> bool startsWithNoCase(const _fixedString<N, Ch>& s, const P* prefix) {
    std::size_t n = textLength(prefix);
    if (s.length == 0 || n == 0 || n > s.length) return false;
    return equalCharsNoCase(s.characters, prefix, n);
}
// This form leaves the prefix upper-cased: callers test one prefix against many names.
template <int N, int M, typename Ch> bool startsWithNoCase(const _fixedString<N, Ch>& s, _fixedString<M, Ch>& prefix) {
    prefix.toUpper();
    if (s.length == 0 || prefix.length == 0 || prefix.length > s.length) return false;
    return equalCharsNoCase(s.characters, prefix.characters, prefix.length);
}

template <int N, typename Ch, typename P> bool endsWithNoCase(const _fixedString<N, Ch>& s, const P* suffix) {
    std::size_t n = textLength(suffix);
    if (s.length == 0 || n == 0 || n > s.length) return false;
    return equalCharsNoCase(s.characters + (s.length - n), suffix, n);
}
template <int N, int M, typename Ch> bool endsWithNoCase(const _fixedString<N, Ch>& s, const _fixedString<M, Ch>& suffix) {
    if (s.length == 0 || suffix.length == 0 || suffix.length > s.length) return false;
    return equalCharsNoCase(s.characters + (s.length - suffix.length), suffix.characters, suffix.length);
}

template <int N, typename Ch, typename C> bool startsWithChar(const _fixedString<N, Ch>& s, C c) {
    using W = widerChar<Ch, C>;
    return s.length != 0 && toCh<W>(s.characters[0]) == toCh<W>(c);
}
template <int N, typename Ch, typename C> bool endsWithChar(const _fixedString<N, Ch>& s, C c) {
    using W = widerChar<Ch, C>;
    return s.length != 0 && toCh<W>(s.characters[s.length - 1]) == toCh<W>(c);
}
template <int N, typename Ch> bool endsWithBackslash(const _fixedString<N, Ch>& s) { return endsWithChar(s, '\\'); }

// ---- searching ---------------------------------------------------------------------------

// First index >= start where the needle matches, ignoring ASCII case; -1 when none. A rolling
// sum over the window skips most positions before any character comparison.
template <typename Ch, typename P> int findNoCase(textView<Ch> hay, const P* needle, std::size_t needleLength, int start) {
    if (start < 0) start = 0;
    std::size_t n = needleLength;
    if (n == 0 || !needle || static_cast<std::size_t>(start) + n > hay.length) return -1;
    // Both sums count in the wider width, or a 16-bit window could never sum to an 8-bit needle.
    using W = widerChar<Ch, P>;
    long long want = 0, have = 0;
    for (std::size_t i = 0; i < n; ++i) {
        want += foldedCode<W>(needle[i]);
        have += foldedCode<W>(hay.data[start + i]);
    }
    for (std::size_t i = static_cast<std::size_t>(start);; ++i) {
        if (have == want && equalCharsNoCase(hay.data + i, needle, n)) return static_cast<int>(i);
        if (i + n >= hay.length) return -1;
        have += foldedCode<W>(hay.data[i + n]) - foldedCode<W>(hay.data[i]);
    }
}
template <int N, typename Ch, typename P> int findNoCase(const _fixedString<N, Ch>& hay, const P* needle, int start = 0) {
    return findNoCase(hay.view(), needle, textLength(needle), start);
}
template <int N, int M, typename Ch, typename P>
int findNoCase(const _fixedString<N, Ch>& hay, const _fixedString<M, P>& needle, int start = 0) {
    return findNoCase(hay.view(), needle.characters, needle.length, start);
}

// The 16-bit form takes a start index; one outside 1 .. length-1 searches from the beginning.
template <int N, typename Ch, typename C> int findCharNoCase(const _fixedString<N, Ch>& s, C c, int start = 0) {
    if (start < 1 || start > s.length - 1) start = 0;
    using W = widerChar<Ch, C>;
    int want = foldedCode<W>(c);
    for (int i = start; i < s.length; ++i)
        if (foldedCode<W>(s.characters[i]) == want) return i;
    return -1;
}

template <int N, typename Ch> int findLastBackslash(const _fixedString<N, Ch>& s) {
    for (int i = s.length - 1; i >= 0; --i)
        if (s.characters[i] == static_cast<Ch>('\\')) return i;
    return -1;
}

// ---- editing (each rebuilds from a copy, so results are cut at the capacity) -----------

template <int N, typename Ch> void erase(_fixedString<N, Ch>& s, int start, int count) {
    if (start < 0) start = 0;
    if (start > s.length) start = s.length;
    if (count < 0) count = 0;
    if (start + count > s.length) count = s.length - start;
    _fixedString<N, Ch> old = s;
    s.clear();
    s.appendBytes(old.characters, static_cast<std::size_t>(start));
    s.appendBytes(old.characters + start + count, static_cast<std::size_t>(old.length - start - count));
}

template <int N, typename Ch> _fixedString<N, Ch> left(const _fixedString<N, Ch>& s, int n) {
    _fixedString<N, Ch> r;
    if (n > s.length) n = s.length;
    if (n > 0) r.appendBytes(s.characters, static_cast<std::size_t>(n));
    return r;
}

template <int N, typename Ch, typename T> _fixedString<N, Ch> concat(const _fixedString<N, Ch>& a, const T& text) {
    _fixedString<N, Ch> r = a;
    r.append(text);
    return r;
}

// `other` may be a view of s itself: it is copied before s is cleared. What lies past the
// capacity of s could not be kept anyway.
template <int N, typename Ch> void insert(_fixedString<N, Ch>& s, int position, textView<Ch> other) {
    std::size_t p = position < 0 ? 0 : static_cast<std::size_t>(position);
    if (p > s.length) p = s.length;
    _fixedString<N, Ch> old = s;
    _fixedString<N, Ch> added;
    added.appendBytes(other.data, other.length);
    s.clear();
    s.appendBytes(old.characters, p);
    s.append(added);
    s.appendBytes(old.characters + p, old.length - p);
}

// Replaced text is never searched again, so a replacement containing the search text (a "-"
// by "--") still ends.
// Both texts are copied first, since either may point into s. A search text longer than s can
// hold never matches.
template <int N, typename Ch, typename F, typename R>
void replaceAllNoCase(_fixedString<N, Ch>& s, const F* find, const R* replacement) {
    std::size_t findLength = textLength(find);
    if (findLength > static_cast<std::size_t>(N)) return;
    _fixedString<N, F> findCopy;
    findCopy.appendBytes(find, findLength);
    find = findCopy.characters;
    _fixedString<N, Ch> repl;
    for (const R* r = replacement; r && *r; ++r) repl.append(toCh<Ch>(*r));
    int i = findNoCase(s.view(), find, findLength, 0);
    while (i >= 0) {
        _fixedString<N, Ch> old = s;
        s.clear();
        s.appendBytes(old.characters, static_cast<std::size_t>(i));
        s.append(repl);
        std::size_t tail = static_cast<std::size_t>(i) + findLength;
        if (tail < old.length) s.appendBytes(old.characters + tail, old.length - tail);
        i = findNoCase(s.view(), find, findLength, i + repl.length);
    }
}

template <int N, typename Ch> void slashesToBackslashes(_fixedString<N, Ch>& s) {
    for (int i = 0; i < s.length; ++i)
        if (s.characters[i] == static_cast<Ch>('/')) s.characters[i] = static_cast<Ch>('\\');
}

template <int N, typename Ch, typename C> void replaceCharNoCase(_fixedString<N, Ch>& s, C c1, C c2) {
    using W = widerChar<Ch, C>;
    int want = foldedCode<W>(c1);
    for (int i = 0; i < s.length; ++i)
        if (foldedCode<W>(s.characters[i]) == want) s.characters[i] = toCh<Ch>(c2);
}

// Narrow copy of a wide text, one character to one byte (for log lines of wide paths).
template <int N, int M> _fixedString<N> narrowOf(const _fixedString<M, char16_t>& w) {
    _fixedString<N> r;
    for (int i = 0; i < w.length && r.length < N; ++i) r.append(static_cast<char>(w.characters[i]));
    return r;
}
template <int N> _fixedString<N, char16_t> wideOf(const char* text) {
    _fixedString<N, char16_t> r;
    r.widen(text);
    return r;
}

// Overwrites memory that held a secret before it is reused or released; the volatile writes
// keep the compiler from dropping them as dead stores.
inline void wipeBytes(void* memory, std::size_t count) {
    volatile unsigned char* p = static_cast<unsigned char*>(memory);
    for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

template <int N, typename Ch> void wipe(_fixedString<N, Ch>& s) {
    wipeBytes(s.characters, sizeof(s.characters));
    s.length = 0;
}

} // namespace kx
