// The journal's lines on standard error: journald's priority prefix only where standard error is
// the journal, as JOURNAL_STREAM names it.
#include "base/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kx::test {
namespace {

TEST(JournalStream, NamesTheDeviceAndInodeOfTheStream) {
    struct row {
        const char* value;
        bool names;
    } const rows[] = {
        {"2049:1234", true},   {"2049:1235", false}, {"2048:1234", false}, {"2049:1234x", false}, {"2049:", false},
        {":1234", false},      {"20491234", false},  {"", false},          {"2049:1234:1", false}, {"-2049:1234", false},
    };
    for (const row& r : rows) EXPECT_EQ(journalStreamNames(r.value, 2049, 1234), r.names) << r.value;
    EXPECT_FALSE(journalStreamNames(nullptr, 2049, 1234));
}

TEST(JournalStream, ThePrefixOnlyForTheJournal) {
    std::string lines;
    setJournalCapture(&lines);
    setJournalStreamCheck([] { return true; });
    journalPrint(journalWarning, "to the journal");
    setJournalStreamCheck([] { return false; });
    journalPrint(journalWarning, "to a terminal");
    setJournalStreamCheck(nullptr);
    setJournalCapture(nullptr);
    EXPECT_EQ(lines, "<4>to the journal\nto a terminal\n");
}

#ifndef _WIN32
// systemd's documented test: JOURNAL_STREAM holds the device and inode of the stream it connected;
// a standard error redirected elsewhere since (or a variable inherited from a parent) names
// another file.
TEST(JournalStream, StandardErrorIsTheJournalOnlyWhenTheVariableNamesIt) {
    struct stat info;
    ASSERT_EQ(fstat(2, &info), 0);
    const std::string own = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(standardErrorIsJournal());
    setenv("JOURNAL_STREAM", other.c_str(), 1);
    EXPECT_FALSE(standardErrorIsJournal());
    setenv("JOURNAL_STREAM", own.c_str(), 1);
    EXPECT_TRUE(standardErrorIsJournal());
    unsetenv("JOURNAL_STREAM");
}
#endif

} // namespace
} // namespace kx::test
