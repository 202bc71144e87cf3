// Helpers of the Windows tests that work on real folders: wide texts for the system calls and
// removal of a whole test tree, long paths included. Windows builds only.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/fixed_string.h"

namespace kx::test {

wstr500 wide(const std::string& s);
std::string narrow(const wstr500& w);
const wchar_t* wideChars(const wstr500& s);
// Deletes a folder with everything below it, read-only files included; links are removed, never
// followed.
void removeTree(const std::string& folder);
// Makes `link` a symbolic link to the folder `target`: under Wine a Unix link made by the host's
// "ln" (Wine's own call stores none), which Wine reports as a reparse point; on Windows a
// symbolic link. False when none could be made.
bool makeFolderLink(const std::string& link, const std::string& target);
// Removes such a link, never what it points to.
void removeFolderLink(const std::string& link);
// Gives the file `target` a second name `link`: under Wine the host's "ln" (the file then
// reports 2 links on a handle); on Windows CreateHardLinkA. False when none could be made.
bool makeHardLink(const std::string& link, const std::string& target);
// Creates the file `name` in the existing `folder` with `content`, the name exactly as given, as a
// share on a Unix server may hold it. Wine's own calls refuse * ? < > | " and control characters
// in a name, and find an existing file whatever the case asked for; the "\\?\unix\" form of
// the Unix path hands the name to the Unix file system as it is (removeTree removes such names
// the same way). False where that cannot be done (on Windows, or a file of that name exists).
bool writeExactName(const std::string& folder, const std::wstring& name, const std::string& content);

// A test on a folder of its own under the system's temporary folder, named after `prefix`, the
// process and the time; removed with everything in it after the test, and checked gone.
class tempTreeTest : public ::testing::Test {
protected:
    explicit tempTreeTest(const char* prefix) : prefix(prefix) {}
    void SetUp() override;
    void TearDown() override;

    // `name` below the root, joined with a backslash.
    std::string at(const std::string& name) const { return root + "\\" + name; }
    // Creates or replaces the file `path` with `content`; long paths too.
    static void write(const std::string& path, const std::string& content = "");
    static bool exists(const std::string& path);

    std::string root; // no trailing backslash

private:
    const char* prefix;
};

} // namespace kx::test
