// A scripted security system for the access rights: account SIDs that a test chooses (a domain
// that Wine does not have included), chosen error codes, and a record of every call with the
// access list it was given. Lookups and file calls can each be handed on to the real system
// instead, still recorded. Installs itself for its lifetime; a fake made while another is
// installed hands back to that one when it goes. Windows builds only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/access_rights_win.h"

namespace kx::test {

// The bytes of a SID from its authority and sub-authorities: sidOf(5, {32, 544}) is
// S-1-5-32-544.
std::vector<uint8_t> sidOf(uint8_t authority, std::initializer_list<uint32_t> subAuthorities);
// "S-1-5-32-544"; "<invalid>" for bytes that are no SID.
std::string sidText(const void* sid);

// One entry of an access list as the tests compare it.
struct aclEntry {
    int type = 0;
    int flags = 0;
    uint32_t mask = 0;
    std::string sid;
    bool operator==(const aclEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const aclEntry& entry);

// The words the rights tests write their lists in: the masks (literal values, not the product's
// constants), the inheritance flags, and the SIDs of the scripted system's accounts.
constexpr uint32_t maskFull = 0x101F0000, maskReadExecute = 0x001200A9, maskModify = 0x001301BF;
constexpr int allowedType = 0, deniedType = 1, auditType = 2;
constexpr int inheritFlags = 3, inheritedFlag = 0x10;
inline const std::string authenticatedUsers = "S-1-5-11", administrators = "S-1-5-32-544",
                         domainAdmins = "S-1-5-21-100-200-300-512", systemSid = "S-1-5-18", world = "S-1-1-0",
                         serviceAccount = "S-1-5-21-100-200-300-1000", farmUser = "S-1-5-21-100-200-300-1001",
                         otherAccount = "S-1-5-21-100-200-300-1100";
// An entry that allows `mask` to `sid`, inherited by files and folders below.
inline aclEntry allowed(uint32_t mask, const std::string& sid) { return {allowedType, inheritFlags, mask, sid}; }
// A wide path or name as the narrow text the tests compare (each unit's low byte).
std::string narrowOf(const std::wstring& text);

// The entries of an access list, read with GetAce in their order; empty for a null list.
std::vector<aclEntry> entriesOf(const ACL* acl);

// An access list written entry by entry with the flags given (types 0 allowed, 1 denied, 2
// audit), for the lists that merge reads. The storage is DWORD-aligned as a list must be.
struct aceSpec {
    BYTE type;
    BYTE flags;
    DWORD mask;
    std::vector<uint8_t> sid;
};
std::vector<DWORD> aclOf(const std::vector<aceSpec>& entries);
inline PACL aclPointer(std::vector<DWORD>& storage) { return reinterpret_cast<PACL>(storage.data()); }

class fakeSecuritySystem final : public securitySystem {
public:
    fakeSecuritySystem();
    ~fakeSecuritySystem() override;
    fakeSecuritySystem(const fakeSecuritySystem&) = delete;
    fakeSecuritySystem& operator=(const fakeSecuritySystem&) = delete;

    // ---- the script ----
    // Account lookups and the user name from the system instead of the tables below.
    bool realLookups = false;
    // The file calls handed on to the system (after they are recorded).
    bool realFiles = false;
    // createFolder alone handed on to the system, the others still scripted.
    bool realFolders = false;
    // Run after a folder was really created, before createFolder returns: a user's move at
    // that moment.
    std::function<void(const std::wstring& path)> afterCreateFolder;
    // Well-known SID type => SID. The domain types name the domain S-1-5-21-100-200-300.
    std::map<int, std::vector<uint8_t>> wellKnown;
    // Account name => SID; a name not listed fails with 1332 (no mapping), as the system does.
    std::map<std::wstring, std::vector<uint8_t>> accounts;
    // The account this process runs as.
    std::wstring user = L"svc-kx";
    // Call ("wellKnownSid 41", "lookupAccount SYSTEM", "userName", "setFileSecurity",
    // "setNamedSecurityInfo", "getNamedSecurityInfo", "getNamedOwner") => the error code it fails
    // with.
    std::map<std::string, DWORD> failures;
    // What getNamedSecurityInfo reads; `noList` gives a descriptor without a list.
    std::vector<DWORD> currentAcl;
    bool noList = false;
    // The SID getNamedOwner reads; empty: a descriptor that names no owner.
    std::vector<uint8_t> currentOwner;

    // ---- what happened ----
    // Every call with its argument: "wellKnownSid 26", "lookupAccount everyone", "userName",
    // "setFileSecurity <path>", "setNamedSecurityInfo <path>", "getNamedSecurityInfo <path>",
    // "setSecurityInfo <path the handle names>", "getSecurityInfo <path the handle names>",
    // "getNamedOwner <path>", "createFolder <path>".
    std::vector<std::string> calls;
    struct appliedList {
        std::string call; // "setFileSecurity", "setNamedSecurityInfo", "setSecurityInfo" or "createFolder"
        std::wstring path;
        std::vector<aclEntry> entries;
        DWORD result = 0;
        // From the descriptor of setFileSecurity and createFolder (none: listPresent false).
        bool listPresent = false;
        bool listDefaulted = false;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        std::string owner; // empty: none
        // setNamedSecurityInfo with PROTECTED_DACL_SECURITY_INFORMATION, a descriptor with
        // SE_DACL_PROTECTED: nothing inherited.
        bool protectedList = false;
    };
    std::vector<appliedList> applied;

    DWORD wellKnownSid(WELL_KNOWN_SID_TYPE type, sidBuffer& sid) override;
    DWORD lookupAccount(const wchar_t* name, sidBuffer& sid) override;
    DWORD userName(wchar_t* buffer, DWORD capacity) override;
    DWORD setFileSecurity(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) override;
    DWORD setNamedSecurityInfo(const wchar_t* path, PACL dacl, bool protectedList) override;
    DWORD setSecurityInfo(HANDLE file, PACL dacl, bool protectedList) override;
    DWORD getNamedSecurityInfo(const wchar_t* path, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override;
    DWORD getSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override;
    DWORD getNamedOwner(const wchar_t* path, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) override;
    DWORD createFolder(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) override;

private:
    DWORD scriptedList(PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) const;
    DWORD failure(const std::string& call) const;
    securitySystem* previous;
};

} // namespace kx::test
