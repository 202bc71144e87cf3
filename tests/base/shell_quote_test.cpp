// A word quoted for a POSIX shell: the table of texts and their quoted forms, and (natively) each
// read back by /bin/sh as one word, with nothing in it expanded.
#include "base/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kx {
namespace {

struct quotedWord {
    const char* text;
    const char* quoted;
};
const quotedWord words[] = {
    {"/opt/kx", "'/opt/kx'"},
    {"", "''"},
    {"/opt/my kx\t/a\nb", "'/opt/my kx\t/a\nb'"},
    {"/opt/k$HOME`id`$(id)", "'/opt/k$HOME`id`$(id)'"},
    {"/opt/it's", "'/opt/it'\\''s'"},
    {"'", "''\\'''"},
    {"''", "''\\'''\\'''"},
    {"/opt/k$HOME`id`'s \"x\" \\n *", "'/opt/k$HOME`id`'\\''s \"x\" \\n *'"},
    {"/opt/\xc3\xa9t\xc3\xa9", "'/opt/\xc3\xa9t\xc3\xa9'"},
};

TEST(ShellQuoted, OneWordInSingleQuotes) {
    for (const quotedWord& w : words) EXPECT_EQ(shellQuoted(w.text), w.quoted) << w.text;
}

#ifndef _WIN32
// What the shell makes of the quoted word: the text itself, as one argument.
std::string readBackByShell(const std::string& quoted) {
    std::string command = "printf '%s|' " + quoted;
    std::FILE* shell = popen(command.c_str(), "r");
    if (!shell) return "(no shell)";
    std::string out;
    char chunk[256];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, shell)) > 0) out.append(chunk, got);
    pclose(shell);
    return out;
}

TEST(ShellQuoted, TheShellReadsBackTheText) {
    for (const quotedWord& w : words) EXPECT_EQ(readBackByShell(shellQuoted(w.text)), std::string(w.text) + "|") << w.text;
}
#endif

} // namespace
} // namespace kx
