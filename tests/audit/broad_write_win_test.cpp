// The access-list calls behind the folder warnings on the real system. Wine stores no access
// lists (it makes one up when asked), so only that the calls succeed is checked here; what is
// warned about is tested on scripted lists, and how a list and an owner are read from the
// security system on lists the fake security system scripts.
#include "audit/broad_write.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_security_system_win.h"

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

// The lists and owners are read through the security seam, so the entries, a missing list, an
// owner and the failures come through as the system gives them: SIDs as text, the flags and masks
// as they stand, the path in its wide form.
TEST(AccessListsWin, ListsAndOwnersComeThroughTheSecuritySystem) {
    fakeSecuritySystem security;
    security.currentAcl = aclOf({
        {ACCESS_ALLOWED_ACE_TYPE, 0x10, maskModify, sidOf(5, {11})},
        {ACCESS_DENIED_ACE_TYPE, 0x0B, 0x00000002, sidOf(5, {21, 100, 200, 300, 1100})},
        {SYSTEM_AUDIT_ACE_TYPE, 0, maskFull, sidOf(1, {0})},
    });
    const char* path = "C:\\Nimbar\\bin\\win64\\kxAutostartservice.cfg";
    std::vector<accessEntry> entries;
    bool hasList = false;
    ASSERT_EQ(platformAccessListSource().entriesOf(path, entries, hasList), 0u);
    EXPECT_TRUE(hasList);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].sid, authenticatedUsers);
    EXPECT_EQ(entries[0].type, 0);
    EXPECT_EQ(entries[0].flags, 0x10);
    EXPECT_EQ(entries[0].mask, maskModify);
    EXPECT_EQ(entries[1].sid, otherAccount);
    EXPECT_EQ(entries[1].type, 1);
    EXPECT_EQ(entries[1].flags, 0x0B);
    EXPECT_EQ(entries[1].mask, 2u);
    EXPECT_EQ(entries[1].account, "") << "no account has this SID";
    // An audit entry is kept with its type and nothing of what it names.
    EXPECT_EQ(entries[2].type, 2);
    EXPECT_EQ(entries[2].sid, "");
    EXPECT_EQ(security.calls, std::vector<std::string>{std::string("getNamedSecurityInfo ") + path});

    security.noList = true;
    EXPECT_EQ(platformAccessListSource().entriesOf(path, entries, hasList), 0u);
    EXPECT_FALSE(hasList);
    EXPECT_TRUE(entries.empty());
    security.failures["getNamedSecurityInfo"] = ERROR_ACCESS_DENIED;
    hasList = false;
    EXPECT_EQ(platformAccessListSource().entriesOf(path, entries, hasList), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(hasList);

    std::string sid = "x", account = "x";
    security.calls.clear();
    security.currentOwner = sidOf(5, {21, 100, 200, 300, 1100});
    EXPECT_EQ(platformAccessListSource().ownerOf(path, sid, account), 0u);
    EXPECT_EQ(sid, otherAccount);
    EXPECT_EQ(account, "");
    EXPECT_EQ(security.calls, std::vector<std::string>{std::string("getNamedOwner ") + path});
    security.currentOwner.clear();
    EXPECT_EQ(platformAccessListSource().ownerOf(path, sid, account), 0u);
    EXPECT_EQ(sid, "");
    security.failures["getNamedOwner"] = ERROR_FILE_NOT_FOUND;
    sid = "x";
    EXPECT_EQ(platformAccessListSource().ownerOf(path, sid, account), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(sid, "");
}

TEST(AccessListsWin, AccountsAreLookedUp) {
    const char* user = std::getenv("USERNAME");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(platformAccessListSource().sidOfAccount("", user).rfind("S-1-5-", 0), 0u);
    EXPECT_EQ(platformAccessListSource().sidOfAccount("", "no-such-user-kx"), "");
}

} // namespace
} // namespace kx::test
