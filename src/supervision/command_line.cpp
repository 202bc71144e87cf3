/*
 * Builds one Windows command line from an application path and an argument list. buildCommandLine
 * puts the application first, quoted when it holds a blank, then passes each argument to
 * appendArgument. That function sends an argument that begins with a double quote to
 * appendProducerQuoted and escapes the rest with appendEscaped. Both paths decide on quotes
 * through needsQuotes, and both put a trailing backslash after the closing quote.
 */
#include "supervision/command_line.h"

namespace kx {

namespace {

constexpr char16_t quote = u'"';
constexpr char16_t backslash = u'\\';

bool containsChar(const wstr500& text, char16_t c) {
    for (int i = 0; i < text.length; ++i)
        if (text.characters[i] == c) return true;
    return false;
}

bool needsQuotes(const wstr500& argument) {
    // An empty argument is quoted, so it is written as "" and still counts as an argument.
    return argument.isEmpty() || containsChar(argument, u' ') || containsChar(argument, u'\'') || containsChar(argument, u'\t');
}

// An argument that begins with a double quote was quoted by whoever produced it: its inner
// quotes are left alone, and only a backslash before a double quote is doubled.
void appendProducerQuoted(wstr1000& line, const wstr500& argument) {
    wstr1000 text;
    for (int i = 0; i < argument.length; ++i) {
        char16_t c = argument.characters[i];
        // For example "x\"y" becomes "x\\"y". Backslashes before any other character stay single.
        if (c == backslash && i + 1 < argument.length && argument.characters[i + 1] == quote) text.append(backslash);
        text.append(c);
    }
    if (!needsQuotes(argument)) {
        line.append(u' ');
        line.append(text);
        return;
    }
    line.append(u' ');
    line.append(quote);
    if (endsWithBackslash(text)) {
        text.setLength(text.length - 1);
        line.append(text);
        line.append(quote);
        line.append(backslash);
    } else {
        line.append(text);
        line.append(quote);
    }
}

void appendArgument(wstr1000& line, const wstr500& argument) {
    if (startsWithChar(argument, '"')) {
        appendProducerQuoted(line, argument);
        return;
    }
    line.append(u' ');
    if (!needsQuotes(argument)) {
        appendEscaped(line, argument.characters, argument.length);
        return;
    }
    int body = argument.length;
    while (body > 0 && argument.characters[body - 1] == backslash) --body;
    line.append(quote);
    appendEscaped(line, argument.characters, body);
    line.append(quote);
    detail::appendRepeated(line, backslash, argument.length - body);
}

} // namespace

wstr1000 buildCommandLine(const wstr250& application, const _textList& arguments) {
    wstr1000 line;
    if (application.isNotEmpty()) {
        wstr250 program = application;
        bool blank = false;
        for (int i = 0; i < program.length && !blank; ++i) blank = program.characters[i] == u' ';
        // An application that already starts or ends with a double quote counts as quoted and is
        // left as it is.
        if (blank && !startsWithChar(program, '"') && !endsWithChar(program, '"')) {
            wstr250 quoted;
            quoted.append(quote);
            quoted.append(program);
            quoted.append(quote);
            program = quoted;
        }
        slashesToBackslashes(program);
        line.append(program);
        line.append(u' ');
    }
    for (int i = 0; i < arguments.count; ++i) appendArgument(line, arguments.items[i]);
    return line;
}

} // namespace kx
