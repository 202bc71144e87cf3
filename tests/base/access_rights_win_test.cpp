// The access lists that the rights operations build, entry by entry, and the system calls they
// are handed to. Wine stores no list on a file, so the lists are read from the calls (through the
// scripted security system, which also supplies a domain); the real calls run on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "base/file_system.h"
#include "base/win.h"
#include "fake_security_system_win.h"
#include "base/access_rights_win.h"
#include "report/status_file.h"
#include "win_test_files.h"

namespace kx {
namespace {

using namespace kx::test;

constexpr DWORD full = maskFull, readExecute = maskReadExecute, read = 0x00120089;
constexpr int inherit = inheritFlags, inherited = inheritedFlag;

const std::vector<uint8_t> farmUserSid = sidOf(5, {21, 100, 200, 300, 1001});
const std::vector<uint8_t> otherSid = sidOf(5, {21, 100, 200, 300, 1100});
const std::vector<uint8_t> deniedSid = sidOf(5, {21, 100, 200, 300, 1101});
const std::vector<uint8_t> adminsSid = sidOf(5, {32, 544});
const std::string other = otherAccount, deniedOne = "S-1-5-21-100-200-300-1101";

aclEntry deniedEntry(DWORD mask, const std::string& sid) { return {deniedType, inherit, mask, sid}; }

const std::vector<aclEntry> cacheList = {
    allowed(readExecute, authenticatedUsers),
    allowed(full, administrators),
    allowed(full, domainAdmins),
    allowed(full, systemSid),
};
const std::vector<aclEntry> farmFileList = {
    allowed(full, authenticatedUsers),
    allowed(full, administrators),
    allowed(full, domainAdmins),
    allowed(full, systemSid),
};

wstr100 user100(const char* name) {
    wstr100 user;
    user.widen(name);
    return user;
}

// ---- CAccessControlList ------------------------------------------------------------------

TEST(AccessControlList, AllowedEntriesInInsertionOrderWithInheritanceFlags) {
    fakeSecuritySystem system;
    CAccessControlList list;
    EXPECT_EQ(list.byteSize(), sizeof(ACL));
    EXPECT_TRUE(list.add(u"SYSTEM"));
    EXPECT_TRUE(list.add(u"RENDER\\farm", readExecute));
    EXPECT_TRUE(list.add(u"Authenticated Users", 0x00120089));
    EXPECT_TRUE(list.add(u"Administrators"));
    PACL acl = list.build();
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(entriesOf(acl), (std::vector<aclEntry>{allowed(full, systemSid), allowed(readExecute, farmUser),
                                                     allowed(0x00120089, authenticatedUsers), allowed(full, administrators)}));
    EXPECT_EQ(list.count(), 4);
    // The header, and per entry its SID behind the 8 bytes of type, flags, size and mask.
    DWORD sids = 12 + 28 + 12 + 16;
    EXPECT_EQ(list.byteSize(), sizeof(ACL) + 4 * 8 + sids);
    ACL_SIZE_INFORMATION size = {};
    ASSERT_TRUE(GetAclInformation(acl, &size, sizeof(size), AclSizeInformation));
    EXPECT_EQ(size.AclBytesInUse, list.byteSize());
    EXPECT_EQ(size.AclBytesFree, 0u);
    EXPECT_EQ(acl->AclRevision, ACL_REVISION);
    EXPECT_TRUE(IsValidAcl(acl));

    // Built again, the list has the entries added since.
    EXPECT_TRUE(list.add(u"EveryOne"));
    EXPECT_EQ(entriesOf(list.build()).back(), allowed(full, world));
    EXPECT_EQ(entriesOf(list.build()).size(), 5u);
}

TEST(AccessControlList, EmptyListBuildsAnEmptyAccessList) {
    fakeSecuritySystem system;
    CAccessControlList list;
    PACL acl = list.build();
    ASSERT_NE(acl, nullptr);
    EXPECT_TRUE(entriesOf(acl).empty());
    EXPECT_EQ(acl->AclSize, sizeof(ACL));
}

TEST(AccessControlList, NamesToSids) {
    struct {
        const char16_t* name;
        const char* call;     // the one system call made
        const char* sid;      // null: left out
        DWORD error;          // the system error when left out
    } cases[] = {
        {u"Administrators", "wellKnownSid 26", "S-1-5-32-544", 0},
        {u"Domain Administrator", "wellKnownSid 41", "S-1-5-21-100-200-300-512", 0},
        {u"EveryOne", "wellKnownSid 1", "S-1-1-0", 0},
        {u"Authenticated Users", "wellKnownSid 17", "S-1-5-11", 0},
        {u"SYSTEM", "lookupAccount SYSTEM", "S-1-5-18", 0},
        {u"RENDER\\farm", "lookupAccount RENDER\\farm", "S-1-5-21-100-200-300-1001", 0},
        // Only the exact spellings are well known; the rest goes to the account lookup, which
        // here knows "everyone" (as Windows does) but not "administrators".
        {u"everyone", "lookupAccount everyone", "S-1-1-0", 0},
        {u"administrators", "lookupAccount administrators", nullptr, ERROR_NONE_MAPPED},
        {u"Authenticated users", "lookupAccount Authenticated users", nullptr, ERROR_NONE_MAPPED},
        // A SID that the lookup hands back malformed is left out too.
        {u"broken", "lookupAccount broken", nullptr, ERROR_INVALID_SID},
    };
    for (const auto& c : cases) {
        fakeSecuritySystem system;
        system.accounts[L"everyone"] = sidOf(1, {0});
        system.accounts[L"broken"] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
        std::string name = narrowOf(reinterpret_cast<const wchar_t*>(c.name));
        CAccessControlList list;
        SetLastError(0);
        bool added = list.add(c.name);
        DWORD error = GetLastError();
        EXPECT_EQ(system.calls, std::vector<std::string>{c.call}) << name;
        if (c.sid) {
            EXPECT_TRUE(added) << name;
            EXPECT_EQ(entriesOf(list.build()), std::vector<aclEntry>{allowed(full, c.sid)}) << name;
        } else {
            EXPECT_FALSE(added) << name;
            EXPECT_EQ(error, c.error) << name;
            EXPECT_EQ(list.count(), 0) << name;
            EXPECT_EQ(list.byteSize(), sizeof(ACL)) << name;
        }
    }
}

TEST(AccessControlList, AccountsWithoutSidAreLeftOutAndTheRestStays) {
    fakeSecuritySystem system;
    // A computer outside a domain: the domain administrators have no SID.
    system.failures["wellKnownSid 41"] = ERROR_INVALID_PARAMETER;
    CAccessControlList list;
    EXPECT_TRUE(list.add(u"Administrators"));
    EXPECT_FALSE(list.add(u"Domain Administrator"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(list.add(u"nobody"));
    // An empty name is no account (the lookup would name the computer).
    EXPECT_FALSE(list.add(u""));
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_TRUE(list.add(u"SYSTEM"));
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"wellKnownSid 26", "wellKnownSid 41", "lookupAccount nobody", "lookupAccount SYSTEM"}));
    EXPECT_EQ(entriesOf(list.build()), (std::vector<aclEntry>{allowed(full, administrators), allowed(full, systemSid)}));
}

TEST(AccessControlList, MergeTakesExplicitEntriesOnceAndDeniedOnesGoFirst) {
    fakeSecuritySystem system;
    std::vector<DWORD> existing = aclOf({
        {ACCESS_ALLOWED_ACE_TYPE, 0, 0x001F01FF, farmUserSid},                          // the user again: dropped
        {ACCESS_ALLOWED_ACE_TYPE, 0, 0x00120089, otherSid},                             // taken, flags become 3
        {ACCESS_ALLOWED_ACE_TYPE, inherited | inherit, full, adminsSid},                // inherited: dropped
        {ACCESS_DENIED_ACE_TYPE, 0, 0x00010000, deniedSid},                             // taken, written first
        {SYSTEM_AUDIT_ACE_TYPE, 0, full, sidOf(5, {21, 100, 200, 300, 1102})},          // no allowed or denied entry
        {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0x001301BF, otherSid},         // SID already taken
        {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE, 0x00100020, adminsSid},           // explicit admins: taken
    });
    CAccessControlList list;
    EXPECT_TRUE(list.add(u"RENDER\\farm"));
    list.merge(aclPointer(existing));
    EXPECT_TRUE(list.errorText().isEmpty());
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(entriesOf(list.build()), (std::vector<aclEntry>{deniedEntry(0x00010000, deniedOne), allowed(full, farmUser),
                                                              allowed(0x00120089, other), allowed(0x00100020, administrators)}));
}

TEST(AccessControlList, DeniedEntriesKeepTheirInsertionOrder) {
    fakeSecuritySystem system;
    std::vector<DWORD> existing = aclOf({
        {ACCESS_ALLOWED_ACE_TYPE, 0, 1, otherSid},
        {ACCESS_DENIED_ACE_TYPE, 0, 2, deniedSid},
        {ACCESS_ALLOWED_ACE_TYPE, 0, 3, adminsSid},
        {ACCESS_DENIED_ACE_TYPE, 0, 4, farmUserSid},
    });
    CAccessControlList list;
    list.merge(aclPointer(existing));
    EXPECT_EQ(entriesOf(list.build()),
              (std::vector<aclEntry>{deniedEntry(2, deniedOne), deniedEntry(4, farmUser), allowed(1, other), allowed(3, administrators)}));
}

TEST(AccessControlList, MergeOfNoListAddsNothing) {
    fakeSecuritySystem system;
    CAccessControlList list;
    EXPECT_TRUE(list.add(u"SYSTEM"));
    list.merge(nullptr);
    EXPECT_EQ(list.count(), 1);
}

// ---- CAccessAttributes -------------------------------------------------------------------

TEST(AccessAttributes, AbsoluteDescriptorOwnedByTheServiceAccount) {
    fakeSecuritySystem system;
    CAccessControlList list;
    list.add(u"Administrators");
    PACL acl = list.build();
    CAccessAttributes attributes(acl);
    ASSERT_TRUE(attributes.valid());
    EXPECT_EQ(attributes.attributes()->nLength, 24u);
    EXPECT_EQ(attributes.attributes()->lpSecurityDescriptor, attributes.descriptor());
    EXPECT_FALSE(attributes.attributes()->bInheritHandle);

    PSECURITY_DESCRIPTOR descriptor = attributes.descriptor();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(control & 0x0500, 0x0500);
    EXPECT_EQ(control & SE_SELF_RELATIVE, 0);
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    EXPECT_EQ(dacl, acl);
    PSID owner = nullptr, group = reinterpret_cast<PSID>(1);
    BOOL ownerDefaulted = TRUE, groupDefaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted));
    EXPECT_EQ(sidText(owner), serviceAccount);
    EXPECT_FALSE(ownerDefaulted);
    ASSERT_TRUE(GetSecurityDescriptorGroup(descriptor, &group, &groupDefaulted));
    EXPECT_EQ(group, nullptr);
    PACL sacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
    EXPECT_FALSE(present);
    EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
    EXPECT_EQ(system.calls, (std::vector<std::string>{"wellKnownSid 26", "userName", "lookupAccount svc-kx"}));
}

TEST(AccessAttributes, NoOwnerWhenTheServiceAccountHasNoSid) {
    for (const char* failing : {"userName", "lookupAccount svc-kx"}) {
        fakeSecuritySystem system;
        system.failures[failing] = ERROR_ACCESS_DENIED;
        CAccessControlList list;
        list.add(u"SYSTEM");
        CAccessAttributes attributes(list.build());
        EXPECT_TRUE(attributes.valid()) << failing;
        PSID owner = reinterpret_cast<PSID>(1);
        BOOL defaulted = TRUE;
        ASSERT_TRUE(GetSecurityDescriptorOwner(attributes.descriptor(), &owner, &defaulted));
        EXPECT_EQ(owner, nullptr) << failing;
    }
}

// ---- the operations, through the scripted system -----------------------------------------

const std::string folderPath = "C:\\Nimbar\\bin\\win64\\kxAutostartservice\\lc64\\platforms";

TEST(AccessRightsOperations, EachOperationHandsItsListToItsCall) {
    struct {
        const char* name;
        std::function<bool()> operation;
        const char* call;
        std::vector<aclEntry> entries;
        bool protectedList = false;
    } cases[] = {
        // The cache: "Authenticated Users" may read and run, not replace.
        {"setFolderRightsAll wide", [] { return setFolderRightsAll(wide(folderPath)); }, "setFileSecurity", cacheList},
        {"setFolderRightsAll narrow", [] { return setFolderRightsAll(folderPath.c_str()); }, "setFileSecurity", cacheList},
        {"setFileExecuteRights wide", [] { return setFileExecuteRights(wide(folderPath)); }, "setNamedSecurityInfo", cacheList},
        {"setFileExecuteRights narrow", [] { return setFileExecuteRights(folderPath.c_str()); }, "setNamedSecurityInfo", cacheList},
        // Logs and command files: full control for all four.
        {"setFileRightsAll named", [] { return setFileRightsAll(folderPath.c_str(), true); }, "setNamedSecurityInfo", farmFileList},
        {"setFileRightsAll descriptor", [] { return setFileRightsAll(folderPath.c_str(), false); }, "setFileSecurity", farmFileList},
        // The data folder is created with its list in place, protected from what the folder
        // above grants: the login user may write the thread-check files but not change the
        // list, every other account only reads.
        {"createFolderForUser",
         [] { return createFolderForUser(wide(folderPath), user100("RENDER\\farm"), false); },
         "createFolder",
         {allowed(maskModify, farmUser), allowed(read, authenticatedUsers), allowed(full, administrators), allowed(full, domainAdmins),
          allowed(full, systemSid)},
         true},
        {"createFolderForUser without user",
         [] { return createFolderForUser(wide(folderPath), wstr100(), false); },
         "createFolder",
         {allowed(read, authenticatedUsers), allowed(full, administrators), allowed(full, domainAdmins), allowed(full, systemSid)},
         true},
    };
    for (const auto& c : cases) {
        fakeSecuritySystem system;
        EXPECT_TRUE(c.operation()) << c.name;
        ASSERT_EQ(system.applied.size(), 1u) << c.name;
        const auto& applied = system.applied[0];
        EXPECT_EQ(applied.call, c.call) << c.name;
        EXPECT_EQ(narrowOf(applied.path), folderPath) << c.name;
        EXPECT_EQ(applied.entries, c.entries) << c.name;
        EXPECT_EQ(applied.protectedList, c.protectedList) << c.name;
        if (applied.call == "setFileSecurity" || applied.call == "createFolder") {
            EXPECT_TRUE(applied.listPresent) << c.name;
            EXPECT_FALSE(applied.listDefaulted) << c.name;
            EXPECT_EQ(applied.control & 0x0500, 0x0500) << c.name;
            // SE_DACL_PROTECTED exactly where the list is protected.
            EXPECT_EQ((applied.control & 0x1000) != 0, c.protectedList) << c.name;
            EXPECT_EQ(applied.owner, serviceAccount) << c.name;
        }
    }
}

TEST(AccessRightsOperations, RefusedChangesFailWithTheSystemError) {
    struct {
        const char* name;
        const char* failingCall;
        std::function<bool()> operation;
    } cases[] = {
        {"setFolderRightsAll", "setFileSecurity", [] { return setFolderRightsAll(wide(folderPath)); }},
        {"setFolderRightsAll narrow", "setFileSecurity", [] { return setFolderRightsAll(folderPath.c_str()); }},
        {"setFileExecuteRights", "setNamedSecurityInfo", [] { return setFileExecuteRights(wide(folderPath)); }},
        {"setFileExecuteRights narrow", "setNamedSecurityInfo", [] { return setFileExecuteRights(folderPath.c_str()); }},
        {"setFileRightsAll named", "setNamedSecurityInfo", [] { return setFileRightsAll(folderPath.c_str(), true); }},
        {"setFileRightsAll descriptor", "setFileSecurity", [] { return setFileRightsAll(folderPath.c_str(), false); }},
        {"createFolderForUser", "createFolder",
         [] { return createFolderForUser(wide(folderPath), user100("RENDER\\farm"), false); }},
        {"createFolderForUser keep", "createFolder",
         [] { return createFolderForUser(wide(folderPath), user100("RENDER\\farm"), true); }},
    };
    for (const auto& c : cases) {
        fakeSecuritySystem system;
        system.failures[c.failingCall] = ERROR_SHARING_VIOLATION;
        SetLastError(0);
        EXPECT_FALSE(c.operation()) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.name;
        EXPECT_EQ(system.applied.size(), 1u) << c.name;
    }
}

TEST(AccessRightsOperations, LongPathsGoWithThePrefix) {
    auto padded = [](const std::string& start, std::size_t length) {
        std::string path = start;
        while (path.size() < length) path += path.size() % 20 == 0 ? '\\' : 'a';
        return path;
    };
    const std::string drive249 = padded("C:\\cache\\", 249), drive250 = padded("C:\\cache\\", 250), drive260 = padded("C:\\cache\\", 260),
                      share260 = padded("\\\\srv\\share\\", 260);
    struct {
        std::string path;
        std::string handedOver;
    } paths[] = {
        {drive249, drive249},
        {drive250, "\\\\?\\" + drive250},
        {drive260, "\\\\?\\" + drive260},
        {share260, "\\\\?\\UNC" + share260.substr(1)},
    };
    for (const auto& p : paths) {
        std::function<bool()> operations[] = {
            [&] { return setFolderRightsAll(wide(p.path)); },
            [&] { return setFolderRightsAll(p.path.c_str()); },
            [&] { return setFileExecuteRights(wide(p.path)); },
            [&] { return setFileExecuteRights(p.path.c_str()); },
            [&] { return setFileRightsAll(p.path.c_str(), true); },
            [&] { return setFileRightsAll(p.path.c_str(), false); },
            [&] { return createFolderForUser(wide(p.path), user100("RENDER\\farm"), false); },
        };
        int index = 0;
        for (const auto& operation : operations) {
            fakeSecuritySystem system;
            EXPECT_TRUE(operation()) << p.path.size() << " operation " << index;
            ASSERT_EQ(system.applied.size(), 1u);
            EXPECT_EQ(narrowOf(system.applied[0].path), p.handedOver) << p.path.size() << " operation " << index;
            for (const std::string& call : system.calls) {
                if (call.rfind("getNamedSecurityInfo ", 0) == 0) {
                    EXPECT_EQ(call, "getNamedSecurityInfo " + p.handedOver);
                }
            }
            ++index;
        }
    }
}

// A new log file gets its list on the handle it was written through, never by name: every
// account may read it, only the service and the administrators write it (full control for
// Authenticated Users would let any user pad a log into a rollover). A failure there is written
// to the error log.
TEST(AccessRightsOperations, NewLogFilesGetReadRightsOnTheirHandle) {
    const std::vector<aclEntry> serviceFileList = {allowed(0x120089, authenticatedUsers), allowed(maskFull, administrators),
                                                   allowed(maskFull, domainAdmins), allowed(maskFull, systemSid)};
    auto endsWith = [](const std::wstring& text, const std::string& end) {
        std::wstring wideEnd(end.begin(), end.end());
        return text.size() >= wideEnd.size() && text.compare(text.size() - wideEnd.size(), wideEnd.size(), wideEnd) == 0;
    };
    {
        fakeSecuritySystem system;
        serviceFixture f("rights_logs");
        f.service->logInfo("first");
        f.service->logInfo("second");
        f.service->logError("failure");
        ASSERT_EQ(system.applied.size(), 2u);
        EXPECT_EQ(system.applied[0].call, "setSecurityInfo");
        EXPECT_TRUE(endsWith(system.applied[0].path, f.path("kxAutostartservice.log"))) << narrowOf(system.applied[0].path);
        EXPECT_EQ(system.applied[0].entries, serviceFileList);
        EXPECT_EQ(system.applied[1].call, "setSecurityInfo");
        EXPECT_TRUE(endsWith(system.applied[1].path, f.path("kxAutostartservice_Errors.log"))) << narrowOf(system.applied[1].path);
        EXPECT_EQ(system.applied[1].entries, serviceFileList);
        for (const std::string& call : system.calls)
            EXPECT_TRUE(call.rfind("setNamedSecurityInfo", 0) != 0 && call.rfind("setFileSecurity", 0) != 0) << "by name: " << call;
    }
    {
        fakeSecuritySystem system;
        system.failures["setSecurityInfo"] = ERROR_ACCESS_DENIED;
        serviceFixture f("rights_logs_refused");
        f.service->logInfo("first");
        EXPECT_NE(f.errorLog().find("Unable to chmod logfile:  " + f.path("kxAutostartservice.log") + " Error 5: "), std::string::npos)
            << f.errorLog();
    }
}

// The status and metrics files are replaced at every cycle. Each new file is created with the
// logs' list, so it never exists with the list its folder hands down: a handle opened on it in that
// moment would keep its access after a list set afterwards. Nothing is set on it by name or handle.
TEST(AccessRightsOperations, ReplacedServiceFilesAreCreatedWithTheirList) {
    const std::vector<aclEntry> serviceFileList = {allowed(read, authenticatedUsers), allowed(full, administrators),
                                                   allowed(full, domainAdmins), allowed(full, systemSid)};
    char temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder = std::string(temp) + "kxcreated" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string status = folder + "\\kx.status";
    {
        fakeSecuritySystem system;
        newFileRights rights(rightsTarget::serviceFile);
        ASSERT_NE(rights.creation(), nullptr);
        auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(rights.creation());
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted));
        EXPECT_TRUE(present);
        EXPECT_EQ(entriesOf(dacl), serviceFileList);

        str250 reason;
        EXPECT_TRUE(replaceServiceFile(str250(status.c_str()), "state=running\n", &reason)) << reason.c_str();
        EXPECT_TRUE(system.applied.empty()) << system.applied.front().call;
    }
    // Wine keeps no list on a file but derives the file's Unix mode from the list a file is created
    // with, and makes up the list it reads back from that mode: the world gets an entry only when
    // the file was created with the folder's list (as when the list came afterwards on the handle).
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wideStatus(status.begin(), status.end());
    ASSERT_EQ(GetNamedSecurityInfoW(wideStatus.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              0u);
    for (const aclEntry& entry : entriesOf(dacl)) EXPECT_NE(entry.sid, world) << "the world reads the new file";
    LocalFree(descriptor);
    DeleteFileA(status.c_str());
    RemoveDirectoryA(folder.c_str());
}

// ---- the real calls on real folders --------------------------------------------------------

class RealRights : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        root = std::string(temp) + "kxrights" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
        folder = root + "\\lc64";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        file = folder + "\\kxClient.exe";
        write(file);
        wchar_t name[UNLEN + 1];
        DWORD size = UNLEN + 1;
        ASSERT_TRUE(GetUserNameW(name, &size));
        userName = narrowOf(name);
        sidBuffer sid;
        ASSERT_EQ(platformSecuritySystem().lookupAccount(name, sid), 0u) << userName;
        userSid = sidText(sid.get());
    }
    void TearDown() override {
        removeTree(root);
        EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    static void write(const std::string& path) {
        HANDLE handle =
            CreateFileW(wideChars(longPath(wide(path))), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
        CloseHandle(handle);
    }

    std::string root, folder, file, userName, userSid;
};

TEST_F(RealRights, WellKnownSidsAndLookupsOfThisComputer) {
    struct {
        const char16_t* name;
        const char* sid; // null: no SID on a computer outside a domain
        DWORD error;
    } cases[] = {
        {u"Administrators", "S-1-5-32-544", 0}, {u"EveryOne", "S-1-1-0", 0}, {u"Authenticated Users", "S-1-5-11", 0},
        {u"SYSTEM", "S-1-5-18", 0},             {u"everyone", "S-1-1-0", 0}, {u"Domain Administrator", nullptr, ERROR_INVALID_PARAMETER},
        {u"no such account kx", nullptr, ERROR_NONE_MAPPED},
    };
    for (const auto& c : cases) {
        std::string name = narrowOf(reinterpret_cast<const wchar_t*>(c.name));
        sidBuffer sid;
        SetLastError(0);
        bool found = sidOfName(c.name, sid);
        if (c.sid) {
            EXPECT_TRUE(found) << name << " " << GetLastError();
            EXPECT_EQ(sidText(sid.get()), c.sid) << name;
        } else {
            EXPECT_FALSE(found) << name;
            EXPECT_EQ(GetLastError(), c.error) << name;
        }
    }
    wstr100 user = user100(userName.c_str());
    sidBuffer sid;
    EXPECT_TRUE(sidOfName(user.c_str(), sid)) << userName;
    EXPECT_EQ(sidText(sid.get()), userSid);
}

TEST_F(RealRights, OperationsSucceedOnARealFolderAndFile) {
    fakeSecuritySystem system;
    system.realLookups = true;
    system.realFiles = true;
    wstr100 user = user100(userName.c_str());
    EXPECT_TRUE(setFolderRightsAll(wide(folder)));
    EXPECT_TRUE(setFolderRightsAll(folder.c_str()));
    EXPECT_TRUE(setFileExecuteRights(wide(file)));
    EXPECT_TRUE(setFileExecuteRights(file.c_str()));
    EXPECT_TRUE(setFileRightsAll(file.c_str(), true));
    EXPECT_TRUE(setFileRightsAll(file.c_str(), false));
    EXPECT_TRUE(createFolderForUser(wide(folder + "\\data"), user, false));
    EXPECT_TRUE(createFolderForUser(wide(folder + "\\kept"), user, true));
    ASSERT_EQ(system.applied.size(), 9u);
    for (const auto& applied : system.applied) EXPECT_EQ(applied.result, 0u) << applied.call << " " << narrowOf(applied.path);

    // "Domain Administrator" is left out, as on any computer outside a domain.
    const std::vector<aclEntry> cacheHere = {allowed(readExecute, authenticatedUsers), allowed(full, administrators),
                                             allowed(full, systemSid)};
    EXPECT_EQ(system.applied[0].entries, cacheHere);
    EXPECT_EQ(system.applied[0].owner, userSid);
    EXPECT_EQ(system.applied[2].entries, cacheHere);
    EXPECT_EQ(system.applied[4].entries,
              (std::vector<aclEntry>{allowed(full, authenticatedUsers), allowed(full, administrators), allowed(full, systemSid)}));
    EXPECT_EQ(system.applied[6].entries, (std::vector<aclEntry>{allowed(maskModify, userSid), allowed(read, authenticatedUsers),
                                                                allowed(full, administrators), allowed(full, systemSid)}));
    EXPECT_TRUE(system.applied[6].protectedList);
    EXPECT_EQ(system.applied[7].call, "createFolder");
    EXPECT_FALSE(system.applied[7].listPresent);
    // Whatever Wine makes up as the current list, the user comes first and no SID twice.
    EXPECT_EQ(system.applied[8].call, "setSecurityInfo");
    const auto& kept = system.applied[8].entries;
    ASSERT_FALSE(kept.empty());
    auto firstAllowed = std::find_if(kept.begin(), kept.end(), [](const aclEntry& e) { return e.type == allowedType; });
    ASSERT_NE(firstAllowed, kept.end());
    EXPECT_EQ(*firstAllowed, allowed(full, userSid));
    for (std::size_t i = 0; i < kept.size(); ++i)
        for (std::size_t j = i + 1; j < kept.size(); ++j) EXPECT_NE(kept[i].sid, kept[j].sid);
}

TEST_F(RealRights, TheSystemCallsThemselvesSucceed) {
    // Without any seam in between.
    wstr100 user = user100(userName.c_str());
    EXPECT_TRUE(setFolderRightsAll(wide(folder)));
    EXPECT_TRUE(setFileExecuteRights(wide(file)));
    EXPECT_TRUE(setFileRightsAll(file.c_str(), true));
    EXPECT_TRUE(setFileRightsAll(file.c_str(), false));
    EXPECT_TRUE(createFolderForUser(wide(folder + "\\data"), user, false));
    EXPECT_TRUE(createFolderForUser(wide(folder + "\\kept"), user, true));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(platformSecuritySystem().getNamedSecurityInfo(wideChars(wide(folder)), &dacl, &descriptor), 0u);
    EXPECT_NE(descriptor, nullptr);
    if (descriptor) LocalFree(descriptor);
}

TEST_F(RealRights, PathOf260CharactersWithThePrefix) {
    std::string longFolder = folder + "\\";
    while (longFolder.size() < 260) longFolder += 'd';
    ASSERT_EQ(longFolder.size(), 260u);
    ASSERT_TRUE(CreateDirectoryW(wideChars(longPath(wide(longFolder))), nullptr));
    std::string longFile = longFolder + "\\kxClient.exe";
    write(longFile);

    fakeSecuritySystem system;
    system.realLookups = true;
    system.realFiles = true;
    EXPECT_TRUE(setFolderRightsAll(wide(longFolder)));
    EXPECT_TRUE(setFileExecuteRights(wide(longFile)));
    EXPECT_TRUE(createFolderForUser(wide(longFolder + "\\data"), user100(userName.c_str()), true));
    ASSERT_EQ(system.applied.size(), 4u);
    EXPECT_EQ(narrowOf(system.applied[0].path), "\\\\?\\" + longFolder);
    EXPECT_EQ(narrowOf(system.applied[1].path), "\\\\?\\" + longFile);
    EXPECT_EQ(narrowOf(system.applied[2].path), "\\\\?\\" + longFolder + "\\data");
    EXPECT_EQ(system.applied[3].call, "setSecurityInfo");
    for (const auto& applied : system.applied) EXPECT_EQ(applied.result, 0u) << applied.call;
}

TEST_F(RealRights, MissingPathsAreRefusedWithTheSystemError) {
    std::string missing = root + "\\missing";
    std::function<bool()> operations[] = {
        [&] { return setFolderRightsAll(missing.c_str()); },
        [&] { return setFileExecuteRights(wide(missing)); },
        [&] { return setFileRightsAll(missing.c_str(), true); },
        [&] { return setFileRightsAll(missing.c_str(), false); },
    };
    int index = 0;
    for (const auto& operation : operations) {
        SetLastError(0);
        EXPECT_FALSE(operation()) << "operation " << index;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "operation " << index;
        ++index;
    }
    // A data folder whose folder above is missing is not made.
    for (bool keep : {false, true}) {
        SetLastError(0);
        EXPECT_FALSE(createFolderForUser(wide(missing + "\\data"), user100(userName.c_str()), keep)) << keep;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << keep;
        EXPECT_FALSE(folderExists((missing + "\\data").c_str())) << keep;
    }
}
// A farm server's data folder keeps what the folder above hands down, with the user added, on a
// handle of the new folder: the list is read and written through that handle, never by name.
TEST_F(RealRights, KeepExistingAddsTheUserOnTheFoldersHandle) {
    std::vector<DWORD> current = aclOf({
        {ACCESS_ALLOWED_ACE_TYPE, inherit, full, farmUserSid}, // the user's old entry
        {ACCESS_ALLOWED_ACE_TYPE, inherit, 0x00120089, otherSid},
        {ACCESS_ALLOWED_ACE_TYPE, inherited | inherit, full, adminsSid},
        {ACCESS_DENIED_ACE_TYPE, 0, 0x00010000, deniedSid},
    });
    struct {
        const char* name;
        const char* user;
        std::function<void(fakeSecuritySystem&)> script;
        std::vector<aclEntry> entries;
    } cases[] = {
        // The user's new entry comes first; its old one is not taken again.
        {"explicit user entry", "RENDER\\farm", [](fakeSecuritySystem&) {},
         {deniedEntry(0x00010000, deniedOne), allowed(full, farmUser), allowed(0x00120089, other)}},
        // Without a user of its own the old entry stays.
        {"no user", "", [](fakeSecuritySystem&) {},
         {deniedEntry(0x00010000, deniedOne), allowed(full, farmUser), allowed(0x00120089, other)}},
        {"list unreadable", "RENDER\\farm", [](fakeSecuritySystem& s) { s.failures["getSecurityInfo"] = ERROR_ACCESS_DENIED; },
         {allowed(full, farmUser)}},
        {"object without a list", "RENDER\\farm", [](fakeSecuritySystem& s) { s.noList = true; }, {allowed(full, farmUser)}},
        {"user without SID", "nobody", [](fakeSecuritySystem&) {},
         {deniedEntry(0x00010000, deniedOne), allowed(full, farmUser), allowed(0x00120089, other)}},
    };
    int index = 0;
    for (const auto& c : cases) {
        fakeSecuritySystem system;
        system.realFolders = true;
        system.currentAcl = current;
        c.script(system);
        const std::string path = root + "\\kept" + std::to_string(index++);
        EXPECT_TRUE(createFolderForUser(wide(path), user100(c.user), true)) << c.name;
        ASSERT_EQ(system.applied.size(), 2u) << c.name;
        EXPECT_EQ(system.applied[0].call, "createFolder") << c.name;
        EXPECT_EQ(narrowOf(system.applied[0].path), path) << c.name;
        EXPECT_FALSE(system.applied[0].listPresent) << c.name;
        EXPECT_EQ(system.applied[1].call, "setSecurityInfo") << c.name;
        EXPECT_NE(narrowOf(system.applied[1].path).find(path.substr(2)), std::string::npos) << narrowOf(system.applied[1].path);
        EXPECT_EQ(system.applied[1].entries, c.entries) << c.name;
        EXPECT_FALSE(system.applied[1].protectedList) << c.name;
        // The list is read on the handle before it is written; nothing goes by name.
        auto read = std::find_if(system.calls.begin(), system.calls.end(), [](const std::string& call) { return call.rfind("getSecurityInfo ", 0) == 0; });
        auto write = std::find_if(system.calls.begin(), system.calls.end(), [](const std::string& call) { return call.rfind("setSecurityInfo ", 0) == 0; });
        EXPECT_TRUE(read < write) << c.name;
        for (const std::string& call : system.calls) EXPECT_EQ(call.find("Named"), std::string::npos) << call;
        EXPECT_TRUE(folderExists(path.c_str())) << c.name;
    }
}

// A farm server's data folder is created by name with the inherited list, and a user may put a
// link in its place before the user is added. Wine shows a Unix folder link made with the host's
// "ln -s" as a reparse point (attributes 0x410) by name only: a handle opened on it with
// FILE_FLAG_OPEN_REPARSE_POINT reads the target's attributes. The link is refused either way and
// nothing is set on what it leads to. An existing entry at the name is no
// folder of ours either.
TEST_F(RealRights, ALinkAtTheDataFoldersNameGetsNoRights) {
    const std::string data = root + "\\data", elsewhere = root + "\\elsewhere";
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    {
        fakeSecuritySystem system;
        system.realLookups = true;
        system.realFiles = true;
        system.afterCreateFolder = [&](const std::wstring&) {
            ASSERT_TRUE(RemoveDirectoryA(data.c_str()));
            ASSERT_TRUE(makeFolderLink(data, elsewhere));
        };
        SetLastError(0);
        EXPECT_FALSE(createFolderForUser(wide(data), user100(userName.c_str()), true));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
        ASSERT_EQ(system.applied.size(), 1u);
        EXPECT_EQ(system.applied[0].call, "createFolder");
        for (const std::string& call : system.calls) EXPECT_EQ(call.find("SecurityInfo"), std::string::npos) << call;
    }
    // The link is there now: neither form makes anything or sets anything through it.
    for (bool keep : {false, true}) {
        fakeSecuritySystem system;
        system.realLookups = true;
        system.realFiles = true;
        EXPECT_FALSE(createFolderForUser(wide(data), user100(userName.c_str()), keep)) << keep;
        for (const auto& applied : system.applied) EXPECT_EQ(applied.call, "createFolder") << keep;
    }
    removeFolderLink(data);
}

// The logs and the cache name their files with narrow paths in the ANSI code page; the rights must
// reach those very files, whatever characters beyond ASCII their names hold.
TEST_F(RealRights, NarrowPathsNameTheFilesOfTheNarrowCalls) {
    std::string accented = root + "\\caf\xE9";
    ASSERT_TRUE(CreateDirectoryA(accented.c_str(), nullptr));
    std::string logFile = accented + "\\kx\xE9.log";
    HANDLE handle = CreateFileA(logFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    EXPECT_TRUE(setFolderRightsAll(accented.c_str())) << GetLastError();
    EXPECT_TRUE(setFileExecuteRights(logFile.c_str())) << GetLastError();
    EXPECT_TRUE(setFileRightsAll(logFile.c_str(), true)) << GetLastError();
    EXPECT_TRUE(setFileRightsAll(logFile.c_str(), false)) << GetLastError();
    // The tree removal of the fixture reads names as plain bytes.
    EXPECT_TRUE(DeleteFileA(logFile.c_str()));
    EXPECT_TRUE(RemoveDirectoryA(accented.c_str()));
}

} // namespace
} // namespace kx
