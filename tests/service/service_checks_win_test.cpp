// The access-list calls behind the folder warnings on the real system. Wine stores no access
// lists (it makes one up when asked), so only that the calls succeed is checked here; what is
// warned about is tested on scripted lists.
#include "service/service_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kx::test {
namespace {

TEST(AccessListsWin, ListsOfAFolderAndAFileAreRead) {
    std::filesystem::path folder = std::filesystem::current_path() / "access_lists";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "kxAutostartservice.cfg") << "loginUser=render\n";
    for (const std::filesystem::path& path : {folder, folder / "kxAutostartservice.cfg"}) {
        std::vector<accessEntry> entries;
        bool hasList = false;
        EXPECT_EQ(platformAccessListSource().entriesOf(path.string().c_str(), entries, hasList), 0u) << path;
        for (const accessEntry& e : entries) {
            if (e.type <= 1) {
                EXPECT_EQ(e.sid.rfind("S-1-", 0), 0u) << e.sid;
            }
        }
    }
    std::vector<accessEntry> entries;
    bool hasList = true;
    EXPECT_EQ(platformAccessListSource().entriesOf((folder / "missing.cfg").string().c_str(), entries, hasList), 2u);
}

TEST(AccessListsWin, AccountsAreLookedUp) {
    const char* user = std::getenv("USERNAME");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(platformAccessListSource().sidOfAccount("", user).rfind("S-1-5-", 0), 0u);
    EXPECT_EQ(platformAccessListSource().sidOfAccount("", "no-such-user-kx"), "");
}

} // namespace
} // namespace kx::test
