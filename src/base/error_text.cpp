/*
 * Turns a system error code into one log line. Each lookup goes through the installed
 * errorMessageSource, or the platform's when none is installed, into a zero-filled stack buffer.
 * trimMessage bounds that buffer and strips the closing line break. The two systemErrorText
 * functions try the fixed texts, then the system message, then exceptionText, which tries its
 * table, the native messages and finally a generic line. Their results, except the fixed texts,
 * have remaining line breaks turned into spaces.
 */
#include "base/error_text.h"

#include <cstdio>

namespace kx {

namespace {

// Null means the platform's source; only setErrorMessageSource changes it.
const errorMessageSource* installed = nullptr;

const errorMessageSource& source() { return installed ? *installed : systemErrorSource(); }

// What the lookups may write, terminator included.
constexpr uint32_t messageCapacity = 500;

struct codeText {
    uint32_t code;
    const char* text;
};

// Answered before the system is asked: its own wording for these is unhelpful or missing.
const codeText fixedTexts[] = {
    {0, "No Error."},
    {126, "A DLL is missing."},
    {1346, "Either a required impersonation level was not provided, or the provided impersonation level is invalid."},
};

const codeText exceptionTable[] = {
    {0xC0000005, "EXCEPTION: The thread tried to read from or write to a virtual address for which it does not have the appropriate access. (Possible NULL Pointer)"},
    {0x80000002, "EXCEPTION: The thread tried to read or write data that is misaligned on hardware that does not provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries; 32-bit values on 4-byte boundaries, and so on."},
    {0x80000003, "EXCEPTION: A breakpoint was encountered."},
    {0x80000004, "EXCEPTION: A trace trap or other single-instruction mechanism signaled that one instruction has been executed."},
    {0xC0000006, "EXCEPTION: The thread tried to access a page that was not present, and the system was unable to load the page. For example, this exception might occur if a network connection is lost while running a program over the network."},
    {0xC000001D, "EXCEPTION: The thread tried to execute an invalid instruction."},
    {0xC0000025, "EXCEPTION: The thread tried to continue execution after a noncontinuable exception occurred."},
    {0xC0000026, "EXCEPTION: An exception handler returned an invalid disposition to the exception dispatcher. Programmers using a high-level language such as C should never encounter this exception."},
    {0xC000008C, "EXCEPTION: The thread tried to access an array element that is out of bounds and the underlying hardware supports bounds checking."},
    {0xC000008D, "EXCEPTION: One of the operands in a floating-point operation is denormal. A denormal value is one that is too small to represent as a standard floating-point value."},
    {0xC000008E, "EXCEPTION: The thread tried to divide a floating-point value by a floating-point divisor of zero."},
    {0xC000008F, "EXCEPTION: The result of a floating-point operation cannot be represented exactly as a decimal fraction."},
    {0xC0000090, "EXCEPTION: This exception represents any floating-point exception not included in this list."},
    {0xC0000091, "EXCEPTION: The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding type."},
    {0xC0000092, "EXCEPTION: The stack overflowed or underflowed as the result of a floating-point operation."},
    {0xC0000093, "EXCEPTION: The exponent of a floating-point operation is less than the magnitude allowed by the corresponding type."},
    {0xC0000094, "EXCEPTION: The thread tried to divide an integer value by an integer divisor of zero."},
    {0xC0000095, "EXCEPTION: The result of an integer operation caused a carry out of the most significant bit of the result."},
    {0xC0000096, "EXCEPTION: The thread tried to execute an instruction whose operation is not allowed in the current machine mode."},
    {0xC00000FD, "EXCEPTION: The thread used up its stack."},
    {0xC06D007E, "EXCEPTION: Required module (DLL library) not found."},
};

// A linear scan: the first entry with the code wins, and null means the code is absent.
template <std::size_t N> const char* find(const codeText (&table)[N], uint32_t code) {
    for (const codeText& entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

// Trusts a lookup's count only within its buffer, then drops one trailing line feed and one
// trailing carriage return after it. Returns the length left.
template <typename Ch> std::size_t trimMessage(Ch* buffer, uint32_t written) {
    // A count at or beyond the capacity is not trusted: 600 becomes 499, so the terminator lands
    // on the last slot. textLength then stops at any earlier terminator.
    std::size_t n = written < messageCapacity ? written : messageCapacity - 1;
    buffer[n] = 0;
    n = textLength(buffer);
    // The line feed is checked first, so a message ending in CR LF loses both. One ending in LF CR
    // loses only the CR, and blankLineBreaks later turns the LF into a space.
    if (n > 0 && buffer[n - 1] == Ch('\n')) buffer[--n] = 0;
    if (n > 0 && buffer[n - 1] == Ch('\r')) buffer[--n] = 0;
    return n;
}

// Only the first length characters are looked at; each line break becomes one space, so the length
// stays the same.
template <int N, typename Ch> void blankLineBreaks(_fixedString<N, Ch>& text) {
    for (int i = 0; i < text.length; ++i)
        if (text.characters[i] == Ch('\n') || text.characters[i] == Ch('\r')) text.characters[i] = Ch(' ');
}

// The same bits read as int32, so codes with the top bit set print negative: 0x80000003 prints
// -2147483645.
int signedCode(uint32_t code) { return static_cast<int32_t>(code); }

} // namespace

// Only the pointer is stored, so the installed source must stay alive until it is replaced or
// reset with null.
void setErrorMessageSource(const errorMessageSource* s) { installed = s; }

str250 systemErrorText(uint32_t code) {
    const errorMessageSource& src = source();
    if (code == 0xFFFFFFFF) code = src.currentError();
    // Fixed texts are returned as they are, without the Error prefix and without the line-break
    // pass.
    if (const char* fixed = find(fixedTexts, code)) return str250(fixed);

    // Zero-filled, so a source that writes nothing still leaves an empty text.
    char message[messageCapacity] = {};
    std::size_t n = trimMessage(message, src.systemMessage(code, message, messageCapacity));
    str250 text;
    if (n > 0) {
        // Room for the longest message and code: a long message is cut, full stop and all, at
        // the capacity of the result.
        char line[messageCapacity + 40];
        std::snprintf(line, sizeof(line), "Error %d: %s.", signedCode(code), message);
        text.assign(line);
    } else {
        // With no system message, the exception table, the native message or the generic ERROR
        // code line is taken instead.
        str500 exception = exceptionText(code);
        if (exception.isNotEmpty()) {
            text.assign(exception);
        } else {
            char line[40];
            std::snprintf(line, sizeof(line), "Error %d.", signedCode(code));
            text.assign(line);
        }
    }
    blankLineBreaks(text);
    return text;
}

// Takes no code: it always words the source's current error.
wstr500 systemErrorTextWide() {
    const errorMessageSource& src = source();
    uint32_t code = src.currentError();
    wstr500 text;
    if (const char* fixed = find(fixedTexts, code)) {
        text.widen(fixed);
        return text;
    }

    char16_t message[messageCapacity] = {};
    std::size_t n = trimMessage(message, src.systemMessageWide(code, message, messageCapacity));
    char line[40];
    if (n > 0) {
        // The narrow prefix is widened, then the trimmed message and a closing full stop are
        // appended, giving Error <code>: <message>.
        std::snprintf(line, sizeof(line), "Error %d: ", signedCode(code));
        text.widen(line);
        text.appendBytes(message, n);
        text.append(u'.');
    } else {
        // The exception fallback is narrow text and is widened whole.
        str500 exception = exceptionText(code);
        if (exception.isNotEmpty()) {
            text.widen(exception.c_str());
        } else {
            std::snprintf(line, sizeof(line), "Error %d.", signedCode(code));
            text.widen(line);
        }
    }
    blankLineBreaks(text);
    return text;
}

str500 exceptionText(uint32_t code) {
    if (const char* known = find(exceptionTable, code)) return str500(known);
    char message[messageCapacity] = {};
    // The native message is taken only when trimming leaves at least one character.
    if (trimMessage(message, source().nativeMessage(code, message, messageCapacity)) > 0) return str500(message);
    char line[80];
    // The last resort, so the result is never empty; 80 characters hold the wording with any
    // signed 32-bit code.
    std::snprintf(line, sizeof(line), "ERROR code %d. (No system message found)", signedCode(code));
    return str500(line);
}

} // namespace kx
