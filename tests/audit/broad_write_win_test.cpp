// The access-list calls behind the folder warnings on the real system. Wine stores no access
// lists (it makes one up when asked), so only that the calls succeed is checked here; what is
// warned about is tested on scripted lists.
#include "audit/broad_write.h"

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

// Wine makes up an owner too (the account this process runs as, for a folder it made); a missing
// path is the system error, never an owner.
TEST(AccessListsWin, OwnersAreRead) {
    std::filesystem::path folder = std::filesystem::current_path() / "owners";
    std::filesystem::create_directories(folder);
    std::string sid = "x", account = "x";
    EXPECT_EQ(platformAccessListSource().ownerOf(folder.string().c_str(), sid, account), 0u);
    EXPECT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
    // Whoever made it, the service's own account is no owner to warn about.
    const std::string own = platformAccessListSource().ownAccountSid();
    EXPECT_EQ(own.rfind("S-1-", 0), 0u) << own;
    EXPECT_TRUE(ownerWarnings(folder.string().c_str(), sid, account, "", own).empty()) << sid << " " << own;
    EXPECT_EQ(platformAccessListSource().ownerOf((folder / "missing").string().c_str(), sid, account), 2u);
    EXPECT_EQ(sid, "");
    EXPECT_EQ(account, "");
}

TEST(AccessListsWin, AccountsAreLookedUp) {
    const char* user = std::getenv("USERNAME");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(platformAccessListSource().sidOfAccount("", user).rfind("S-1-5-", 0), 0u);
    EXPECT_EQ(platformAccessListSource().sidOfAccount("", "no-such-user-kx"), "");
}

} // namespace
} // namespace kx::test
