// The Windows side of the access rights: the two security wrappers and the seam in front of the
// calls that Wine only partly carries out (account lookups, file security). Included by *_win
// files only.
#pragma once

#include "base/fixed_string.h"
#include "base/win.h"
#include "base/access_rights.h"

namespace kx {

// A SID in a buffer of its own: every SID fits into SECURITY_MAX_SID_SIZE bytes.
struct sidBuffer {
    BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
    DWORD length = 0;
    PSID get() { return bytes; }
    const void* get() const { return bytes; }
};

// One wrapper per system call. Calls return the system error code, 0 on success.
class securitySystem {
public:
    virtual ~securitySystem() = default;
    // CreateWellKnownSid without a domain SID: the domain types name the local computer's domain
    // and fail (87) on a computer outside a domain.
    virtual DWORD wellKnownSid(WELL_KNOWN_SID_TYPE type, sidBuffer& sid) = 0;
    // LookupAccountNameW on the local computer, a size query first.
    virtual DWORD lookupAccount(const wchar_t* name, sidBuffer& sid) = 0;
    // GetUserNameW: the account this process runs as.
    virtual DWORD userName(wchar_t* buffer, DWORD capacity) = 0;
    // SetFileSecurityW with DACL_SECURITY_INFORMATION.
    virtual DWORD setFileSecurity(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) = 0;
    // SetNamedSecurityInfoW on SE_FILE_OBJECT with DACL_SECURITY_INFORMATION; `protectedList`
    // adds PROTECTED_DACL_SECURITY_INFORMATION, so that nothing is inherited from above.
    virtual DWORD setNamedSecurityInfo(const wchar_t* path, PACL dacl, bool protectedList) = 0;
    // SetSecurityInfo on an open file's handle with DACL_SECURITY_INFORMATION (the handle was
    // opened with WRITE_DAC); `protectedList` as above.
    virtual DWORD setSecurityInfo(HANDLE file, PACL dacl, bool protectedList) = 0;
    // GetNamedSecurityInfoW on SE_FILE_OBJECT for the DACL. On success `dacl` points into
    // `descriptor` (null when the object has no list), which the caller frees with LocalFree.
    virtual DWORD getNamedSecurityInfo(const wchar_t* path, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) = 0;
    // GetSecurityInfo on an open file's handle (opened with READ_CONTROL), as above.
    virtual DWORD getSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) = 0;
    // GetNamedSecurityInfoW on SE_FILE_OBJECT for the owner. On success `owner` points into
    // `descriptor` (null when the object names none), which the caller frees with LocalFree.
    virtual DWORD getNamedOwner(const wchar_t* path, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) = 0;
    // CreateDirectoryW with `attributes`: the folder comes into being with the descriptor's list
    // (null: with what the folder above hands down).
    virtual DWORD createFolder(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) = 0;
};

securitySystem& theSecuritySystem();
void setSecuritySystem(securitySystem* system); // null restores the platform's
securitySystem& platformSecuritySystem();

// The SID an account name stands for (wellKnownSidType: a well-known SID, else the account
// lookup). False, with the system error set, when it cannot be made or is not valid.
bool sidOfName(const char16_t* name, sidBuffer& sid);

// A list of access entries that builds a Windows access list: denied entries first, then the
// allowed ones, each group in insertion order, every entry inherited by sub-folders and files.
class CAccessControlList {
public:
    CAccessControlList() = default;
    virtual ~CAccessControlList();
    CAccessControlList(const CAccessControlList&) = delete;
    CAccessControlList& operator=(const CAccessControlList&) = delete;

    // Appends an allowed entry for the account; an account without a SID is left out (false).
    bool add(const char16_t* name, DWORD mask = fullControlMask);
    // Appends the explicit allowed and denied entries of `existing` whose SID is not in the list
    // yet; inherited entries are left to the system, which adds them again from the parent.
    void merge(const ACL* existing);
    // The access list of the entries so far, owned by this object and valid until the next
    // build; null, with the system error set, when it cannot be written.
    PACL build();

    int count() const { return entryCount; }
    // The bytes the built list takes: the header and every entry with its SID.
    DWORD byteSize() const { return aclSize; }
    // Why the last merge could not read the list it was given; empty when it could.
    const str250& errorText() const { return mergeError; }

private:
    struct entry {
        DWORD mask = 0;
        BYTE type = ACCESS_ALLOWED_ACE_TYPE;
        sidBuffer sid;
        entry* next = nullptr;
    };
    bool append(DWORD mask, BYTE type, const void* sid, DWORD sidLength);
    bool holds(const void* sid) const;
    // Writes the entries of one type behind the `index` entries already in `acl`.
    bool write(PACL acl, BYTE type, DWORD& index);

    entry* first = nullptr;
    entry* last = nullptr;
    int entryCount = 0;
    DWORD aclSize = sizeof(ACL);
    DWORD* built = nullptr; // DWORD-aligned, as an access list must be
    str250 mergeError;
};

// A SECURITY_ATTRIBUTES record around an absolute security descriptor that carries an access
// list, owned by the account the service runs as and marked for automatic inheritance; with
// `protectedList` the list takes nothing from the folder above.
class CAccessAttributes {
public:
    // `dacl` stays owned by the caller and must outlive this object. Without `namedOwner` the
    // descriptor names no owner and the system gives the creator's own.
    explicit CAccessAttributes(PACL dacl, bool protectedList = false, bool namedOwner = true);
    virtual ~CAccessAttributes() = default;
    CAccessAttributes(const CAccessAttributes&) = delete;
    CAccessAttributes& operator=(const CAccessAttributes&) = delete;

    // False, with the system error set, when the descriptor could not be given its list.
    bool valid() const { return complete; }
    SECURITY_ATTRIBUTES* attributes() { return &securityAttributes; }
    PSECURITY_DESCRIPTOR descriptor() { return &securityDescriptor; }

private:
    SECURITY_ATTRIBUTES securityAttributes = {};
    SECURITY_DESCRIPTOR securityDescriptor = {};
    sidBuffer owner;
    bool complete = false;
};

} // namespace kx
