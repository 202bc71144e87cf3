// The rights of the cache roots: a protected list for the login user and the cache accounts at
// every call, and once per root the rights of what it held before. The lists are read from the
// calls through the scripted security system (Wine stores none on files); the folders are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "base/file_system.h"
#include "base/win.h"
#include "fake_security_system_win.h"
#include "localcache/cache_root.h"
#include "supervision/watch_process.h"
#include "win_test_files.h"

namespace kx {
namespace {

using namespace kx::test;

constexpr DWORD full = maskFull, readExecute = maskReadExecute, modify = maskModify;
constexpr int inherit = inheritFlags, inherited = inheritedFlag;
const std::string other = otherAccount;

const std::vector<aclEntry> cacheItemList = {allowed(readExecute, authenticatedUsers), allowed(full, administrators),
                                             allowed(full, domainAdmins), allowed(full, systemSid)};
// The root: the login user first, then the cache accounts, then what an administrator added.
const std::vector<aclEntry> rootList = {allowed(full, farmUser),      allowed(readExecute, authenticatedUsers),
                                        allowed(full, administrators), allowed(full, domainAdmins),
                                        allowed(full, systemSid),      allowed(readExecute, other)};

// The list the root had: an administrator's explicit entry (kept), a broad explicit entry for
// "Authenticated Users" (replaced by read and execute), and inherited ones (dropped).
std::vector<DWORD> currentRootList() {
    return aclOf({
        {ACCESS_ALLOWED_ACE_TYPE, inherit, readExecute, sidOf(5, {21, 100, 200, 300, 1100})},
        {ACCESS_ALLOWED_ACE_TYPE, inherit, modify, sidOf(5, {11})},
        {ACCESS_ALLOWED_ACE_TYPE, inherited | inherit, modify, sidOf(5, {11})},
        {ACCESS_ALLOWED_ACE_TYPE, inherited | inherit, full, sidOf(5, {32, 544})},
    });
}

class CacheRoot : public tempTreeTest {
protected:
    CacheRoot() : tempTreeTest("kxcacheroot") {}
    void SetUp() override {
        tempTreeTest::SetUp();
        if (HasFatalFailure()) return;
        cache = at("lc64");
        ASSERT_TRUE(CreateDirectoryA(cache.c_str(), nullptr));
    }
    // A cache filled before its root had rights of its own.
    void fillOldCache() {
        write(cache + "\\kxClient.exe");
        write(cache + "\\Qt5Core.dll");
        ASSERT_TRUE(CreateDirectoryA((cache + "\\platforms").c_str(), nullptr));
        write(cache + "\\platforms\\qwindows.dll");
        ASSERT_TRUE(CreateDirectoryA((cache + "\\lib").c_str(), nullptr));
        write(cache + "\\lib\\own.dll");
    }
    cacheRootResult secure(const char* user, const char* ownRoot, str250& reason) {
        return secureCacheRoot(str500(cache.c_str()), str100(user), ownRoot, reason);
    }
    std::string marker() const { return cache + "\\" + cacheRightsMarker; }

    std::string cache; // the cache root "lc64" in the test's folder
};

TEST_F(CacheRoot, ProtectedListThenTheOldContentsOnce) {
    fillOldCache();
    fakeSecuritySystem system;
    system.currentAcl = currentRootList();
    str250 reason;
    EXPECT_EQ(secure("RENDER\\farm", "lib", reason), cacheRootResult::secured) << reason.c_str();

    ASSERT_FALSE(system.applied.empty());
    const auto& first = system.applied[0];
    EXPECT_EQ(first.call, "setNamedSecurityInfo");
    EXPECT_EQ(narrowOf(first.path), cache);
    EXPECT_TRUE(first.protectedList);
    EXPECT_EQ(first.entries, rootList);

    // Every file gets the rights of a copied file, every folder those of a created folder; the
    // sub-root "lib" is left to its own call.
    std::vector<std::string> files, folders;
    for (std::size_t i = 1; i < system.applied.size(); ++i) {
        const auto& applied = system.applied[i];
        EXPECT_FALSE(applied.protectedList) << narrowOf(applied.path);
        EXPECT_EQ(applied.entries, cacheItemList) << narrowOf(applied.path);
        (applied.call == "setNamedSecurityInfo" ? files : folders).push_back(narrowOf(applied.path));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{cache + "\\Qt5Core.dll", cache + "\\kxClient.exe", cache + "\\platforms\\qwindows.dll"}));
    EXPECT_EQ(folders, (std::vector<std::string>{cache + "\\platforms"}));
    EXPECT_TRUE(fileInfo(marker().c_str(), nullptr, nullptr));

    // Later calls set the root's list again and open nothing below it.
    system.applied.clear();
    system.calls.clear();
    EXPECT_EQ(secure("RENDER\\farm", "lib", reason), cacheRootResult::secured);
    ASSERT_EQ(system.applied.size(), 1u);
    EXPECT_TRUE(system.applied[0].protectedList);
    EXPECT_EQ(narrowOf(system.applied[0].path), cache);
    for (const std::string& call : system.calls) EXPECT_EQ(call.find(cache + "\\"), std::string::npos) << call;
}

TEST_F(CacheRoot, NoLoginUserLeavesTheCacheAccounts) {
    fakeSecuritySystem system;
    str250 reason;
    EXPECT_EQ(secure("", nullptr, reason), cacheRootResult::secured);
    ASSERT_EQ(system.applied.size(), 1u);
    EXPECT_TRUE(system.applied[0].protectedList);
    EXPECT_EQ(system.applied[0].entries, cacheItemList);
}

// A user whose account cannot be looked up (a domain not reachable at boot) would be locked out
// of a protected list: nothing is changed, and the next call tries again.
TEST_F(CacheRoot, UnknownUserLeavesEverythingAsItIs) {
    fillOldCache();
    fakeSecuritySystem system;
    str250 reason;
    EXPECT_EQ(secure("nobody", "lib", reason), cacheRootResult::userUnknown);
    EXPECT_TRUE(system.applied.empty());
    EXPECT_NE(std::string(reason.c_str()).find("Error 1332"), std::string::npos) << reason.c_str();
    EXPECT_FALSE(fileInfo(marker().c_str(), nullptr, nullptr));
}

TEST_F(CacheRoot, AFailedStepWritesNoMarker) {
    fillOldCache();
    {
        fakeSecuritySystem system;
        system.failures["setFileSecurity"] = ERROR_ACCESS_DENIED;
        str250 reason;
        EXPECT_EQ(secure("RENDER\\farm", "lib", reason), cacheRootResult::failed);
        EXPECT_NE(std::string(reason.c_str()).find("Error 5"), std::string::npos) << reason.c_str();
        // The walk went on past the folder that failed.
        EXPECT_EQ(system.applied.size(), 5u);
        EXPECT_FALSE(fileInfo(marker().c_str(), nullptr, nullptr));
    }
    {
        fakeSecuritySystem system;
        system.failures["setNamedSecurityInfo"] = ERROR_ACCESS_DENIED;
        str250 reason;
        EXPECT_EQ(secure("RENDER\\farm", "lib", reason), cacheRootResult::failed);
        // The root's list failed: nothing below it is touched.
        EXPECT_EQ(system.applied.size(), 1u);
        EXPECT_FALSE(fileInfo(marker().c_str(), nullptr, nullptr));
    }
    fakeSecuritySystem system;
    str250 reason;
    EXPECT_EQ(secure("RENDER\\farm", "lib", reason), cacheRootResult::secured);
    EXPECT_EQ(system.applied.size(), 5u);
    EXPECT_TRUE(fileInfo(marker().c_str(), nullptr, nullptr));
}

TEST_F(CacheRoot, LinksAreNeitherFollowedNorChanged) {
    std::string elsewhere = root + "\\elsewhere";
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    write(elsewhere + "\\victim.dll");
    ASSERT_TRUE(makeFolderLink(cache + "\\image", elsewhere));
    write(cache + "\\kxClient.exe");
    fakeSecuritySystem system;
    str250 reason;
    EXPECT_EQ(secure("RENDER\\farm", nullptr, reason), cacheRootResult::secured) << reason.c_str();
    std::vector<std::string> paths;
    for (const auto& applied : system.applied) paths.push_back(narrowOf(applied.path));
    EXPECT_EQ(paths, (std::vector<std::string>{cache, cache + "\\kxClient.exe"}));
    removeFolderLink(cache + "\\image");

    // A root that is itself a link is refused.
    std::string linkedRoot = root + "\\lc32";
    ASSERT_TRUE(makeFolderLink(linkedRoot, elsewhere));
    fakeSecuritySystem second;
    EXPECT_EQ(secureCacheRoot(str500(linkedRoot.c_str()), str100("RENDER\\farm"), nullptr, reason), cacheRootResult::failed);
    EXPECT_TRUE(second.applied.empty());
    removeFolderLink(linkedRoot);
}

// On real files with the real calls behind the recording.
TEST_F(CacheRoot, TheRealCallsSucceed) {
    fillOldCache();
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    ASSERT_TRUE(GetUserNameW(name, &size));
    fakeSecuritySystem system;
    system.realLookups = true;
    system.realFiles = true;
    str250 reason;
    EXPECT_EQ(secure(narrowOf(name).c_str(), "lib", reason), cacheRootResult::secured) << reason.c_str();
    ASSERT_EQ(system.applied.size(), 5u);
    EXPECT_TRUE(system.applied[0].protectedList);
    for (const auto& applied : system.applied) EXPECT_EQ(applied.result, 0u) << applied.call << " " << narrowOf(applied.path);
    // The sub-root "lib" on its own.
    system.applied.clear();
    EXPECT_EQ(secureCacheRoot(str500((cache + "\\lib").c_str()), str100(narrowOf(name).c_str()), nullptr, reason),
              cacheRootResult::secured)
        << reason.c_str();
    ASSERT_EQ(system.applied.size(), 2u);
    for (const auto& applied : system.applied) EXPECT_EQ(applied.result, 0u) << applied.call << " " << narrowOf(applied.path);
}

// The service gives "lc64", "lc64\lib" and "tc" their protected lists at every start, made new or
// found; a login user that cannot be looked up is said once per folder and changes nothing.
TEST(CacheRootsOfTheService, EveryStartSecuresTheThreeRoots) {
    serviceFixture f("cache_roots_service");
    f.service->cfg.programs[0].Executable.assign("X:\\farm\\bin\\win64\\kxClient.exe");
    f.service->cfg.loginUser.assign("RENDER\\farm");
    const std::string exeFolder = f.service->exeFolder.c_str();
    for (int start = 0; start < 2; ++start) {
        fakeSecuritySystem system;
        f.service->createLocalDataFolders();
        std::vector<std::string> roots;
        for (const auto& applied : system.applied) {
            // The local data folder is created with a protected list of its own.
            if (!applied.protectedList || applied.call == "createFolder") continue;
            roots.push_back(narrowOf(applied.path));
            EXPECT_EQ(applied.entries.front(), allowed(full, farmUser)) << narrowOf(applied.path);
            EXPECT_EQ(std::vector<aclEntry>(applied.entries.begin() + 1, applied.entries.end()), cacheItemList);
        }
        EXPECT_EQ(roots, (std::vector<std::string>{exeFolder + "lc64\\lib", exeFolder + "lc64", exeFolder + "tc"})) << start;
    }
    EXPECT_EQ(f.errorLog(), "");

    fakeSecuritySystem system;
    f.service->cfg.loginUser.assign("nobody");
    f.service->createLocalDataFolders();
    for (const auto& applied : system.applied) {
        if (applied.call != "createFolder") {
            EXPECT_FALSE(applied.protectedList) << narrowOf(applied.path);
        }
    }
    // Every start secures the roots again (a start as the login user reads the configuration
    // again first): still one line per root in the run.
    f.service->createLocalDataFolders();
    f.service->createLocalDataFolders();
    std::string errors = f.errorLog();
    for (const char* root : {"lc64\\lib", "lc64", "tc"}) {
        std::string line = "Login user unknown, access rights of the cache folder left unchanged:  " + exeFolder + root + " Error 1332";
        // With the error after its root, the line of "lc64" is no part of the line of "lc64\lib".
        EXPECT_EQ(occurrences(errors, line), 1) << root << "\n" << errors;
    }
}

// A copy into the cache through the watched entry: the root it copies into ("lc32" is made only
// there) gets its protected list, every folder the copy creates and every file it copies the
// cache's rights, and a second copy of a current cache sets nothing but the root's list.
TEST(CacheRootsOfTheCopy, EveryFolderAndFileOfACopy) {
    namespace fs = std::filesystem;
    const std::string share = "copy_rights_share";
    removeTree(share);
    for (const char* name : {"bin\\win32\\kxClient.exe", "bin\\win32\\kxClientcommander.exe", "bin\\win32\\Qt5Core.dll",
                             "bin\\win32\\platforms\\qwindows.dll", "plugins\\image\\a.png"}) {
        fs::path path(share + "\\" + name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << name;
    }
    for (bool real : {false, true}) {
        SCOPED_TRACE(real ? "real calls" : "scripted");
        serviceFixture f(real ? "copy_rights_real" : "copy_rights_svc");
        const std::string exeFolder = f.service->exeFolder.c_str();
        const std::string cache = exeFolder + "lc32";
        fakeSecuritySystem system;
        std::string user = "RENDER\\farm";
        if (real) {
            wchar_t name[UNLEN + 1];
            DWORD size = UNLEN + 1;
            ASSERT_TRUE(GetUserNameW(name, &size));
            user = narrowOf(name);
            system.realLookups = true;
            system.realFiles = true;
        }
        f.service->cfg.loginUser.assign(user.c_str());
        f.service->cfg.programs[0].Executable.assign((share + "\\bin\\win32\\kxClient.exe").c_str());
        f.service->cfg.programs[0].localCopy = true;
        _watchProcess& entry = f.service->entries[0];
        ASSERT_EQ(std::string(entry.executableCopy().c_str()), cache + "\\kxClient.exe") << f.errorLog();

        std::vector<std::string> files, folders, roots;
        for (const auto& applied : system.applied) {
            std::string path = narrowOf(applied.path);
            EXPECT_EQ(applied.result, 0u) << path;
            if (applied.protectedList) {
                roots.push_back(path);
                if (!real) {
                    EXPECT_EQ(applied.entries.front(), allowed(full, farmUser)) << path;
                    EXPECT_EQ(std::vector<aclEntry>(applied.entries.begin() + 1, applied.entries.end()), cacheItemList) << path;
                }
                continue;
            }
            if (!real) { EXPECT_EQ(applied.entries, cacheItemList) << path; }
            (applied.call == "setNamedSecurityInfo" ? files : folders).push_back(path);
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(roots, std::vector<std::string>{cache});
        EXPECT_EQ(files, (std::vector<std::string>{cache + "\\Qt5Core.dll", cache + "\\image\\a.png", cache + "\\kxClient.exe",
                                                   cache + "\\kxClientcommander.exe", cache + "\\platforms/qwindows.dll"}));
        EXPECT_EQ(folders, (std::vector<std::string>{cache + "\\image\\", cache + "\\platforms"}));
        EXPECT_EQ(f.errorLog(), "");

        system.applied.clear();
        EXPECT_EQ(std::string(entry.executableCopy().c_str()), cache + "\\kxClient.exe");
        std::vector<std::string> again;
        for (const auto& applied : system.applied) again.push_back(narrowOf(applied.path) + (applied.protectedList ? " protected" : ""));
        // The "platforms" folder's rights are set at every copy (the copy rules ask for them).
        EXPECT_EQ(again, (std::vector<std::string>{cache + " protected", cache + "\\platforms"}));
    }
    removeTree(share);
}

} // namespace
} // namespace kx
