/*
 * Scripts the Windows security calls, with helpers that build and read binary SIDs and ACLs for
 * tests. Lookups answer from the `wellKnown` and `accounts` tables, or go to the platform when
 * `realLookups` is set. Setters record an `appliedList` of what the descriptor or ACL held, then
 * go to the platform only when `realFiles` is set. Getters hand back the scripted ACL or owner in
 * LocalAlloc blocks. A nonzero entry in `failures` under the call's name is returned before any
 * real call is made.
 */
#include "fake_security_system_win.h"

#include <cstring>
#include <ostream>

namespace kx::test {

std::string narrowOf(const std::wstring& text) {
    std::string s;
    // Each wide character is cast to char, so only ASCII names come through unchanged.
    for (wchar_t c : text) s += static_cast<char>(c);
    return s;
}

namespace {

// A null name reads as empty, so call records can always be built.
std::string narrowOf(const wchar_t* text) { return test::narrowOf(std::wstring(text ? text : L"")); }

DWORD copySid(const std::vector<uint8_t>& bytes, sidBuffer& sid) {
    // When the SID does not fit, the buffer is left untouched.
    if (bytes.size() > sizeof(sid.bytes)) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(sid.bytes, bytes.data(), bytes.size());
    sid.length = static_cast<DWORD>(bytes.size());
    return 0;
}

} // namespace

std::vector<uint8_t> sidOf(uint8_t authority, std::initializer_list<uint32_t> subAuthorities) {
    // Revision 1, then the sub-authority count, then a six-byte big-endian authority with only its
    // last byte set, then each sub-authority as four little-endian bytes. For example, sidOf(5,
    // {32, 544}) gives {1,2,0,0,0,0,0,5, 32,0,0,0, 0x20,0x02,0,0}.
    std::vector<uint8_t> sid = {1, static_cast<uint8_t>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t part : subAuthorities)
        for (int byte = 0; byte < 4; ++byte) sid.push_back(static_cast<uint8_t>(part >> (8 * byte)));
    return sid;
}

std::string sidText(const void* sid) {
    if (!sid || !IsValidSid(const_cast<void*>(sid))) return "<invalid>";
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    uint64_t authority = 0;
    // Reads back sidOf's layout: bytes 2–7 as a big-endian authority, sub-authorities copied in
    // host order. The example bytes give "S-1-5-32-544".
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
    std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
    for (int i = 0; i < bytes[1]; ++i) {
        uint32_t part = 0;
        std::memcpy(&part, bytes + 8 + 4 * i, 4);
        text += "-" + std::to_string(part);
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const aclEntry& entry) {
    // The stream is switched back to decimal after the mask, so later output is not left in hex.
    return out << "{type " << entry.type << ", flags " << entry.flags << ", mask 0x" << std::hex << entry.mask << std::dec << ", "
               << entry.sid << "}";
}

std::vector<aclEntry> entriesOf(const ACL* acl) {
    std::vector<aclEntry> entries;
    // A null ACL, or one whose size cannot be read, gives an empty list rather than an error.
    if (!acl) return entries;
    PACL list = const_cast<PACL>(acl);
    ACL_SIZE_INFORMATION size = {};
    if (!GetAclInformation(list, &size, sizeof(size), AclSizeInformation)) return entries;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(list, i, &ace)) {
            // A placeholder with type and flags -1 keeps the result as long as the ACE count.
            entries.push_back({-1, -1, 0, "<unreadable>"});
            continue;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        // Allowed, denied and audit entries share one layout: header, mask, SID.
        const ACCESS_ALLOWED_ACE* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        entries.push_back({header->AceType, header->AceFlags, entry->Mask, sidText(&entry->SidStart)});
    }
    return entries;
}

std::vector<DWORD> aclOf(const std::vector<aceSpec>& entries) {
    DWORD size = sizeof(ACL);
    // Each ACE's struct ends in a DWORD where the SID starts, so that DWORD is replaced by the
    // SID's length. One entry with a 16-byte SID takes 8 + (12 − 4 + 16) = 32 bytes.
    for (const aceSpec& entry : entries) size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + entry.sid.size());
    // Held as DWORDs so the ACL is four-byte aligned; the byte count is rounded up: 32 bytes make
    // 8 DWORDs.
    std::vector<DWORD> storage((size + 3) / 4);
    PACL acl = aclPointer(storage);
    InitializeAcl(acl, size, ACL_REVISION);
    for (const aceSpec& entry : entries) {
        PSID sid = const_cast<uint8_t*>(entry.sid.data());
        // Any type other than allowed or denied is added as an audit entry for both success and
        // failure.
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE)
            AddAccessAllowedAceEx(acl, ACL_REVISION, entry.flags, entry.mask, sid);
        else if (entry.type == ACCESS_DENIED_ACE_TYPE)
            AddAccessDeniedAceEx(acl, ACL_REVISION, entry.flags, entry.mask, sid);
        else
            AddAuditAccessAceEx(acl, ACL_REVISION, entry.flags, entry.mask, sid, TRUE, TRUE);
    }
    return storage;
}

fakeSecuritySystem::fakeSecuritySystem() : previous(&theSecuritySystem()) {
    // When lookups are scripted, only these well-known types and account names resolve; any other
    // fails.
    wellKnown = {
        {WinBuiltinAdministratorsSid, sidOf(5, {32, 544})},
        {WinAccountDomainAdminsSid, sidOf(5, {21, 100, 200, 300, 512})},
        {WinWorldSid, sidOf(1, {0})},
        {WinAuthenticatedUserSid, sidOf(5, {11})},
    };
    accounts = {
        {L"SYSTEM", sidOf(5, {18})},
        {L"svc-kx", sidOf(5, {21, 100, 200, 300, 1000})},
        {L"RENDER\\farm", sidOf(5, {21, 100, 200, 300, 1001})},
    };
    setSecuritySystem(this);
}

// When the security system replaced was the platform's own, nullptr is passed instead of that
// pointer.
fakeSecuritySystem::~fakeSecuritySystem() { setSecuritySystem(previous == &platformSecuritySystem() ? nullptr : previous); }

DWORD fakeSecuritySystem::failure(const std::string& call) const {
    auto found = failures.find(call);
    // 0 stands for no failure, so a scripted 0 acts as if nothing were scripted.
    return found == failures.end() ? 0 : found->second;
}

DWORD fakeSecuritySystem::wellKnownSid(WELL_KNOWN_SID_TYPE type, sidBuffer& sid) {
    std::string call = "wellKnownSid " + std::to_string(static_cast<int>(type));
    calls.push_back(call);
    // Checked before `realLookups`, so a scripted failure wins even when lookups are real.
    if (DWORD error = failure(call)) return error;
    if (realLookups) return platformSecuritySystem().wellKnownSid(type, sid);
    auto found = wellKnown.find(type);
    if (found == wellKnown.end()) return ERROR_INVALID_PARAMETER;
    return copySid(found->second, sid);
}

DWORD fakeSecuritySystem::lookupAccount(const wchar_t* name, sidBuffer& sid) {
    std::string call = "lookupAccount " + narrowOf(name);
    calls.push_back(call);
    if (DWORD error = failure(call)) return error;
    if (realLookups) return platformSecuritySystem().lookupAccount(name, sid);
    auto found = accounts.find(name);
    // A name missing from `accounts` fails with ERROR_NONE_MAPPED, and `sid` is left untouched.
    if (found == accounts.end()) return ERROR_NONE_MAPPED;
    return copySid(found->second, sid);
}

DWORD fakeSecuritySystem::userName(wchar_t* buffer, DWORD capacity) {
    calls.push_back("userName");
    if (DWORD error = failure("userName")) return error;
    if (realLookups) return platformSecuritySystem().userName(buffer, capacity);
    // Capacity must include the terminator: a six-character name needs 7.
    if (user.size() + 1 > capacity) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, user.c_str(), (user.size() + 1) * sizeof(wchar_t));
    return 0;
}

namespace {
std::wstring wideNameOfHandle(HANDLE file) {
    wchar_t name[1024] = {};
    DWORD length = GetFinalPathNameByHandleW(file, name, 1023, 0);
    // On failure the call returns 0; when the buffer is too small it returns the size needed,
    // which is over 1023. Either way the name comes back empty.
    if (length == 0 || length > 1023) name[0] = 0;
    return name;
}
std::string nameOfHandle(HANDLE file) { return narrowOf(wideNameOfHandle(file).c_str()); }

void readDescriptor(PSECURITY_DESCRIPTOR descriptor, fakeSecuritySystem::appliedList& record) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // If the DACL cannot be read, the record keeps its default list fields.
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        record.listPresent = present;
        record.listDefaulted = defaulted;
        record.entries = entriesOf(dacl);
    }
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &record.control, &revision);
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    // The owner's text is filled in only when the descriptor has an owner.
    if (GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) && owner) record.owner = sidText(owner);
}
} // namespace

DWORD fakeSecuritySystem::setFileSecurity(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) {
    calls.push_back("setFileSecurity " + narrowOf(path));
    appliedList record;
    record.call = "setFileSecurity";
    record.path = path;
    // The record is filled before any real call, so `applied` shows what was asked for even when
    // the call fails.
    readDescriptor(descriptor, record);
    record.result = failure("setFileSecurity");
    // `result` holds the scripted failure or else the platform's answer, and the record and the
    // caller see the same value.
    if (record.result == 0 && realFiles) record.result = platformSecuritySystem().setFileSecurity(path, descriptor);
    applied.push_back(record);
    return record.result;
}

DWORD fakeSecuritySystem::setNamedSecurityInfo(const wchar_t* path, PACL dacl, bool protectedList) {
    calls.push_back("setNamedSecurityInfo " + narrowOf(path));
    appliedList record;
    record.call = "setNamedSecurityInfo";
    record.path = path;
    // This call always passes a list, so the record marks it present without reading a descriptor.
    record.listPresent = true;
    record.protectedList = protectedList;
    record.entries = entriesOf(dacl);
    record.result = failure("setNamedSecurityInfo");
    if (record.result == 0 && realFiles) record.result = platformSecuritySystem().setNamedSecurityInfo(path, dacl, protectedList);
    applied.push_back(record);
    return record.result;
}

DWORD fakeSecuritySystem::setSecurityInfo(HANDLE file, PACL dacl, bool protectedList) {
    // A handle whose path cannot be found is recorded with an empty name.
    const std::wstring name = wideNameOfHandle(file);
    calls.push_back("setSecurityInfo " + narrowOf(name.c_str()));
    appliedList record;
    record.call = "setSecurityInfo";
    record.path = name;
    record.listPresent = true;
    record.protectedList = protectedList;
    record.entries = entriesOf(dacl);
    record.result = failure("setSecurityInfo");
    if (record.result == 0 && realFiles) record.result = platformSecuritySystem().setSecurityInfo(file, dacl, protectedList);
    applied.push_back(record);
    return record.result;
}


// The scripted list comes in one LocalAlloc block that stands for the descriptor, so that the
// caller's LocalFree releases it as it releases the system's.
DWORD fakeSecuritySystem::scriptedList(PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) const {
    std::size_t bytes = currentAcl.size() * sizeof(DWORD);
    // At least one byte is allocated, so the descriptor is never null on success even for an empty
    // script.
    void* block = LocalAlloc(LMEM_FIXED, bytes ? bytes : 1);
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    if (bytes) std::memcpy(block, currentAcl.data(), bytes);
    *descriptor = block;
    // With `noList` set or an empty script, the caller gets a descriptor with a null DACL.
    if (!noList && bytes) *dacl = static_cast<PACL>(block);
    return 0;
}

DWORD fakeSecuritySystem::getNamedSecurityInfo(const wchar_t* path, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
    // Both outputs are nulled before any early return, so a failed call never leaves stale
    // pointers.
    calls.push_back("getNamedSecurityInfo " + narrowOf(path));
    *dacl = nullptr;
    *descriptor = nullptr;
    if (DWORD error = failure("getNamedSecurityInfo")) return error;
    if (realFiles) return platformSecuritySystem().getNamedSecurityInfo(path, dacl, descriptor);
    return scriptedList(dacl, descriptor);
}

DWORD fakeSecuritySystem::getSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
    calls.push_back("getSecurityInfo " + nameOfHandle(file));
    *dacl = nullptr;
    *descriptor = nullptr;
    if (DWORD error = failure("getSecurityInfo")) return error;
    if (realFiles) return platformSecuritySystem().getSecurityInfo(file, dacl, descriptor);
    return scriptedList(dacl, descriptor);
}

// The scripted owner in one LocalAlloc block, as the scripted list is.
DWORD fakeSecuritySystem::getNamedOwner(const wchar_t* path, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) {
    calls.push_back("getNamedOwner " + narrowOf(path));
    *owner = nullptr;
    *descriptor = nullptr;
    if (DWORD error = failure("getNamedOwner")) return error;
    if (realFiles) return platformSecuritySystem().getNamedOwner(path, owner, descriptor);
    // With no scripted owner the block is only one byte, and `owner` stays null while the
    // descriptor is still set.
    void* block = LocalAlloc(LMEM_FIXED, currentOwner.empty() ? 1 : currentOwner.size());
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    if (!currentOwner.empty()) {
        std::memcpy(block, currentOwner.data(), currentOwner.size());
        *owner = block;
    }
    *descriptor = block;
    return 0;
}

DWORD fakeSecuritySystem::createFolder(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
    calls.push_back("createFolder " + narrowOf(path));
    appliedList record;
    record.call = "createFolder";
    record.path = path;
    if (attributes && attributes->lpSecurityDescriptor) {
        readDescriptor(attributes->lpSecurityDescriptor, record);
        // Protection is read from the descriptor's control bits, since this call has no separate
        // flag for it.
        record.protectedList = (record.control & SE_DACL_PROTECTED) != 0;
    }
    record.result = failure("createFolder");
    // `realFolders` lets folders be created for real while other file calls stay scripted.
    // `afterCreateFolder` runs only after a real creation has succeeded.
    if (record.result == 0 && (realFiles || realFolders)) {
        record.result = platformSecuritySystem().createFolder(path, attributes);
        if (record.result == 0 && afterCreateFolder) afterCreateFolder(path);
    }
    applied.push_back(record);
    return record.result;
}

} // namespace kx::test
