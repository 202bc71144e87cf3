/*
 * Builds Windows access lists from the grant tables and applies them by name, on an open handle,
 * or as security attributes at creation. Every system call goes through the securitySystem that
 * theSecuritySystem returns, which setSecuritySystem can replace. CAccessControlList collects
 * entries by SID, can merge the explicit entries of an existing list, and builds one buffer with
 * denied entries before allowed ones, each passed down to sub-folders and files. CAccessAttributes
 * wraps that buffer in a descriptor. Failures return false or null, with the error left as the
 * thread's last error.
 */
#include "base/access_rights_win.h"
#include "base/code_page.h"

#include <new>

#include "base/error_text.h"
#include "base/file_system.h"

namespace kx {

namespace {

const wchar_t* wideChars(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
const wchar_t* wideChars(const wstr500& path) { return wideChars(path.c_str()); }

class windowsSecuritySystem final : public securitySystem {
public:
    // size goes in as the byte capacity and comes back as the SID's real length, which becomes
    // sid.length.
    DWORD wellKnownSid(WELL_KNOWN_SID_TYPE type, sidBuffer& sid) override {
        DWORD size = sizeof(sid.bytes);
        if (!CreateWellKnownSid(type, nullptr, sid.get(), &size)) return GetLastError();
        sid.length = size;
        return 0;
    }

    DWORD lookupAccount(const wchar_t* name, sidBuffer& sid) override {
        DWORD sidSize = 0, domainSize = 0;
        SID_NAME_USE use;
        // The first call passes no buffers to learn the SID and domain sizes, so
        // ERROR_INSUFFICIENT_BUFFER is the expected failure.
        if (!LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainSize, &use)) {
            DWORD error = GetLastError();
            if (error != ERROR_INSUFFICIENT_BUFFER) return error;
        }
        // A SID larger than sidBuffer's bytes is refused rather than written past them; a size of
        // 0 means the first call gave nothing usable.
        if (sidSize == 0 || sidSize > sizeof(sid.bytes)) return ERROR_INSUFFICIENT_BUFFER;
        // The domain is not wanted, but the call will not go without room for it.
        wchar_t* domain = new (std::nothrow) wchar_t[domainSize + 1];
        if (!domain) return ERROR_NOT_ENOUGH_MEMORY;
        DWORD error = 0;
        if (!LookupAccountNameW(nullptr, name, sid.get(), &sidSize, domain, &domainSize, &use)) error = GetLastError();
        delete[] domain;
        // sid.length is set only on success, so it keeps its old value on failure.
        if (error == 0) sid.length = sidSize;
        return error;
    }

    // GetUserNameW counts in characters, including the terminator.
    DWORD userName(wchar_t* buffer, DWORD capacity) override {
        DWORD size = capacity;
        return GetUserNameW(buffer, &size) ? 0 : GetLastError();
    }

    DWORD setFileSecurity(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) override {
        return SetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor) ? 0 : GetLastError();
    }

    DWORD setNamedSecurityInfo(const wchar_t* path, PACL dacl, bool protectedList) override {
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        if (protectedList) what |= PROTECTED_DACL_SECURITY_INFORMATION;
        // SetNamedSecurityInfoW returns the error code itself rather than a BOOL, so the result
        // passes through unchanged; the same holds for the three calls below.
        return SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    }

    DWORD setSecurityInfo(HANDLE file, PACL dacl, bool protectedList) override {
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        if (protectedList) what |= PROTECTED_DACL_SECURITY_INFORMATION;
        return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    }

    // The returned list points into the descriptor, which the caller must free with LocalFree
    // after use.
    DWORD getNamedSecurityInfo(const wchar_t* path, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
        return GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr, descriptor);
    }

    DWORD getSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
        return GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr, descriptor);
    }

    // The owner SID also points into the returned descriptor and lives only as long as it.
    DWORD getNamedOwner(const wchar_t* path, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) override {
        return GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr, descriptor);
    }

    DWORD createFolder(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) override {
        return CreateDirectoryW(path, attributes) ? 0 : GetLastError();
    }
};

// Null means the platform's system.
securitySystem* installedSystem = nullptr;

// Sets the last error and returns false, so callers can write "return ok || failWith(error)".
bool failWith(DWORD error) {
    SetLastError(error);
    return false;
}

// Allowed and denied entries share one layout: header, mask, SID.
PSID sidOfEntry(void* ace) { return &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart; }
// ACCESS_ALLOWED_ACE ends with SidStart, the first DWORD of the SID. Removing it leaves the header
// and mask, 8 bytes, so an entry with a 16-byte SID takes 24.
constexpr DWORD entryBytesBeforeSid = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);

// A narrow path as the narrow file calls read it, through the ANSI code page, so that the rights
// go to the very file the caller wrote.
bool widePathOf(const char* path, wstr500& out) {
    // A null path clears the output and fails with ERROR_INVALID_PARAMETER.
    if (!path) {
        out.clear();
        return failWith(ERROR_INVALID_PARAMETER);
    }
    return systemWide(path, out);
}

// The result of add is not checked: a name that does not resolve adds no entry, and the other
// accounts still go in.
void addGrants(CAccessControlList& list, std::span<const accountGrant> grants) {
    for (const accountGrant& grant : grants) list.add(grant.name, grant.mask);
}

// SetFileSecurityW with a whole descriptor around the list.
bool applyAsDescriptor(const wstr500& path, CAccessControlList& list) {
    // On failure build has already set the last error.
    PACL acl = list.build();
    if (!acl) return false;
    CAccessAttributes attributes(acl);
    if (!attributes.valid()) return false;
    DWORD error = theSecuritySystem().setFileSecurity(wideChars(longPath(path)), attributes.descriptor());
    return error == 0 || failWith(error);
}

// SetNamedSecurityInfoW, which also lets the system add the entries inherited from the parent,
// unless the list is protected.
bool applyAsNamed(const wstr500& path, CAccessControlList& list, bool protectedList = false) {
    // Not protected by default, so the entries the parent hands down are added beside this list.
    PACL acl = list.build();
    if (!acl) return false;
    DWORD error = theSecuritySystem().setNamedSecurityInfo(wideChars(longPath(path)), acl, protectedList);
    return error == 0 || failWith(error);
}

// Folders get the cacheItem list through the whole-descriptor call, files through the named call
// in setCacheFileRights below.
bool setCacheFolderRights(const wstr500& path) {
    CAccessControlList list;
    addGrants(list, grantsOf(rightsTarget::cacheItem));
    return applyAsDescriptor(path, list);
}

bool setCacheFileRights(const wstr500& path) {
    CAccessControlList list;
    addGrants(list, grantsOf(rightsTarget::cacheItem));
    return applyAsNamed(path, list);
}

} // namespace

// A function-local static, made on first use and shared by every caller.
securitySystem& platformSecuritySystem() {
    static windowsSecuritySystem system;
    return system;
}
securitySystem& theSecuritySystem() { return installedSystem ? *installedSystem : platformSecuritySystem(); }
void setSecuritySystem(securitySystem* system) { installedSystem = system; }

bool sidOfName(const char16_t* name, sidBuffer& sid) {
    // Cleared first, so a failed lookup leaves length 0.
    sid.length = 0;
    // An empty name would be taken for the computer itself.
    if (!name || !*name) return failWith(ERROR_NONE_MAPPED);
    // A name with a well-known type becomes its SID without a lookup; any other name, such as
    // "SYSTEM", goes to LookupAccountNameW.
    int type = wellKnownSidType(name);
    DWORD error = type != 0 ? theSecuritySystem().wellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(type), sid)
                            : theSecuritySystem().lookupAccount(wideChars(name), sid);
    if (error != 0) return failWith(error);
    // Checks the bytes whichever securitySystem wrote, before any later call reads them as a SID.
    if (!IsValidSid(sid.get())) return failWith(ERROR_INVALID_SID);
    return true;
}

// ---- CAccessControlList ----------------------------------------------------------------------

CAccessControlList::~CAccessControlList() {
    // Frees every entry of the chain and the buffer of the last build.
    while (first) {
        entry* next = first->next;
        delete first;
        first = next;
    }
    delete[] built;
}

// Copies the SID into the entry's own buffer, so the caller's SID need not outlive the call.
// Taking sidLength as given keeps aclSize in step with the bytes copied.
bool CAccessControlList::append(DWORD mask, BYTE type, const void* sid, DWORD sidLength) {
    entry* item = new (std::nothrow) entry;
    if (!item) return failWith(ERROR_NOT_ENOUGH_MEMORY);
    if (!CopySid(sizeof(item->sid.bytes), item->sid.get(), const_cast<void*>(sid))) {
        delete item;
        return false;
    }
    item->sid.length = sidLength;
    item->mask = mask;
    item->type = type;
    // Appending at the tail keeps the order of the adds, which write keeps within each entry type.
    if (last)
        last->next = item;
    else
        first = item;
    last = item;
    ++entryCount;
    // Each entry adds its SID plus header and mask to the size that build allocates; a 16-byte SID
    // adds 24.
    aclSize += sidLength + entryBytesBeforeSid;
    return true;
}

// A linear search by SID equality; merge uses it to skip accounts already in the list.
bool CAccessControlList::holds(const void* sid) const {
    for (entry* item = first; item; item = item->next)
        if (EqualSid(item->sid.bytes, const_cast<void*>(sid))) return true;
    return false;
}

// Always an allowed entry; denied entries enter only through merge.
bool CAccessControlList::add(const char16_t* name, DWORD mask) {
    sidBuffer sid;
    if (!sidOfName(name, sid)) return false;
    return append(mask, ACCESS_ALLOWED_ACE_TYPE, sid.get(), GetLengthSid(sid.get()));
}

// mergeError is cleared on each call. A null list merges nothing, and when the list's size cannot
// be read the error text is kept and no entry is taken.
void CAccessControlList::merge(const ACL* existing) {
    mergeError.clear();
    if (!existing) return;
    PACL list = const_cast<PACL>(existing);
    ACL_SIZE_INFORMATION size = {};
    DWORD entries = 0;
    if (GetAclInformation(list, &size, sizeof(size), AclSizeInformation))
        entries = size.AceCount;
    else
        mergeError = systemErrorText();
    for (DWORD i = 0; i < entries; ++i) {
        void* ace = nullptr;
        if (!GetAce(list, i, &ace)) continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        // Inherited entries are skipped: write marks every entry as the folder's own, so copying
        // one would make an inherited entry explicit.
        if (header->AceFlags & INHERITED_ACE) continue;
        // Only plain allowed and denied entries have the header, mask and SID layout that
        // sidOfEntry reads; object and audit entries are dropped.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        PSID sid = sidOfEntry(ace);
        // The entry must hold at least the 8 fixed bytes of a SID after its mask, a valid SID, and
        // that SID's full length within the entry's size, so nothing is read past its end.
        if (header->AceSize < entryBytesBeforeSid + 8 || !IsValidSid(sid) || GetLengthSid(sid) + entryBytesBeforeSid > header->AceSize)
            continue;
        // An account already in the list keeps the entry this code gave it, so an existing broader
        // entry for the same account is replaced rather than kept.
        if (holds(sid)) continue;
        // The entry keeps its type and mask; the result of append is not checked.
        append(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, header->AceType, sid, GetLengthSid(sid));
    }
}

// Writes only the entries of one type. index counts across both passes, so GetAce finds the entry
// just appended at the end.
bool CAccessControlList::write(PACL acl, BYTE type, DWORD& index) {
    for (entry* item = first; item; item = item->next) {
        if (item->type != type) continue;
        BOOL added = type == ACCESS_DENIED_ACE_TYPE ? AddAccessDeniedAce(acl, ACL_REVISION, item->mask, item->sid.get())
                                                    : AddAccessAllowedAce(acl, ACL_REVISION, item->mask, item->sid.get());
        if (!added) return false;
        void* ace = nullptr;
        if (!GetAce(acl, index, &ace)) return false;
        // Replaces the flags, so every entry, merged ones included, is handed down to sub-folders
        // and files.
        static_cast<ACE_HEADER*>(ace)->AceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        ++index;
    }
    return true;
}

// Denied entries are written before allowed ones, the order Windows expects for explicit entries.
// The returned list lives in built until the next build or the list's destruction.
PACL CAccessControlList::build() {
    delete[] built;
    // Rounds aclSize up to whole DWORDs and zeroes the buffer; 30 bytes would take 8 DWORDs.
    built = new (std::nothrow) DWORD[(aclSize + sizeof(DWORD) - 1) / sizeof(DWORD)]();
    if (!built) {
        failWith(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    PACL acl = reinterpret_cast<PACL>(built);
    DWORD written = 0;
    if (InitializeAcl(acl, aclSize, ACL_REVISION) && write(acl, ACCESS_DENIED_ACE_TYPE, written) &&
        write(acl, ACCESS_ALLOWED_ACE_TYPE, written))
        return acl;
    // The error is read before the buffer is freed, so the failing call's code reaches the caller.
    DWORD error = GetLastError();
    delete[] built;
    built = nullptr;
    failWith(error);
    return nullptr;
}

// ---- CAccessAttributes -----------------------------------------------------------------------

CAccessAttributes::CAccessAttributes(PACL dacl, bool protectedList, bool namedOwner) {
    // The attributes carry no descriptor until the list is set, so an early return leaves them
    // without one and the object incomplete.
    securityAttributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    securityAttributes.lpSecurityDescriptor = nullptr;
    securityAttributes.bInheritHandle = FALSE;
    if (!InitializeSecurityDescriptor(&securityDescriptor, SECURITY_DESCRIPTOR_REVISION)) return;
    // No group and no system audit list: the descriptor only carries a list and, at most, an
    // owner.
    SetSecurityDescriptorGroup(&securityDescriptor, nullptr, FALSE);
    SetSecurityDescriptorSacl(&securityDescriptor, FALSE, nullptr, FALSE);
    // Without a name for our own account the descriptor simply carries no owner.
    wchar_t user[UNLEN + 1] = {};
    // The owner is set only when asked for and when our own account name resolves; the owner SID
    // is held in a member because the descriptor points to it.
    if (namedOwner && theSecuritySystem().userName(user, UNLEN + 1) == 0 &&
        sidOfName(reinterpret_cast<const char16_t*>(user), owner))
        SetSecurityDescriptorOwner(&securityDescriptor, owner.get(), FALSE);
    // The descriptor points to dacl rather than copying it, so the list's buffer must outlive
    // these attributes.
    if (!SetSecurityDescriptorDacl(&securityDescriptor, TRUE, dacl, FALSE)) return;
    securityAttributes.lpSecurityDescriptor = &securityDescriptor;
    // The static_assert confirms that the two auto-inherit flags make 0x0500.
    constexpr SECURITY_DESCRIPTOR_CONTROL autoInherit = SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
    static_assert(autoInherit == 0x0500);
    SECURITY_DESCRIPTOR_CONTROL control = protectedList ? autoInherit | SE_DACL_PROTECTED : autoInherit;
    // The same value as mask and bits sets exactly these flags; a protected list also adds
    // SE_DACL_PROTECTED, which keeps the parent's entries out.
    if (!SetSecurityDescriptorControl(&securityDescriptor, control, control)) return;
    complete = true;
}

// ---- the operations --------------------------------------------------------------------------

static_assert(fullControlMask == (GENERIC_ALL | STANDARD_RIGHTS_ALL));
static_assert(readExecuteMask == (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
static_assert(modifyMask == (FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE));

// The narrow overloads first turn the path into a wide one and fail without applying anything when
// that fails.
bool setFolderRightsAll(const wstr500& path) { return setCacheFolderRights(path); }
bool setFolderRightsAll(const char* path) {
    wstr500 wide;
    return widePathOf(path, wide) && setCacheFolderRights(wide);
}

bool setFileExecuteRights(const wstr500& path) { return setCacheFileRights(path); }
bool setFileExecuteRights(const char* path) {
    wstr500 wide;
    return widePathOf(path, wide) && setCacheFileRights(wide);
}

// A closed file fails with ERROR_INVALID_HANDLE before any list is built.
bool setOpenFileRights(safeFile& file, rightsTarget target) {
    if (!file.isOpen()) return failWith(ERROR_INVALID_HANDLE);
    CAccessControlList list;
    addGrants(list, grantsOf(target));
    PACL acl = list.build();
    if (!acl) return false;
    // The list is not protected, so entries the folder above hands down may stand beside it.
    DWORD error = theSecuritySystem().setSecurityInfo(reinterpret_cast<HANDLE>(file.native()), acl, false);
    return error == 0 || failWith(error);
}

// The attributes point into list's built buffer; ~parts deletes made before list itself is
// destroyed.
struct newFileRights::parts {
    CAccessControlList list;
    CAccessAttributes* made = nullptr;
    ~parts() { delete made; }
};

// If held cannot be allocated, or the list or the attributes fail, attributes stays null and
// creation() returns null with the last error set.
newFileRights::newFileRights(rightsTarget target) : held(new (std::nothrow) parts) {
    if (!held) {
        failWith(ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    addGrants(held->list, grantsOf(target));
    PACL acl = held->list.build();
    if (!acl) return;
    // The creator owns the file, as it does one given its list afterwards; naming the owner would
    // cost an account lookup at every status write.
    held->made = new (std::nothrow) CAccessAttributes(acl, false, false);
    // When the attributes cannot be allocated, the last error is set to ERROR_NOT_ENOUGH_MEMORY.
    if (!held->made) {
        failWith(ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    // Handed out only when the descriptor was built completely.
    if (held->made->valid()) attributes = held->made->attributes();
}

newFileRights::~newFileRights() { delete held; }

// useNamedCall chooses between the named call, which lets the parent's entries in, and the
// whole-descriptor call.
bool setFileRightsAll(const char* path, bool useNamedCall) {
    wstr500 wide;
    if (!widePathOf(path, wide)) return false;
    CAccessControlList list;
    addGrants(list, grantsOf(rightsTarget::farmFile));
    return useNamedCall ? applyAsNamed(wide, list) : applyAsDescriptor(wide, list);
}

bool createFolderForUser(const wstr500& path, const wstr100& user, bool keepExisting) {
    const wstr500 name = longPath(path);
    CAccessControlList list;
    if (!keepExisting) {
        // The list is in place from the folder's first moment: set afterwards by name, it could
        // land wherever a link put in the new folder's place meanwhile leads.
        if (user.isNotEmpty()) list.add(user.c_str(), modifyMask);
        // The user's modify entry, when there is one, comes before the userFolder accounts.
        addGrants(list, grantsOf(rightsTarget::userFolder));
        PACL acl = list.build();
        if (!acl) return false;
        // Protected, so nothing from the folder above is inherited.
        CAccessAttributes attributes(acl, true);
        if (!attributes.valid()) return false;
        // The folder is created with its list, so it never exists with another one.
        DWORD error = theSecuritySystem().createFolder(wideChars(name), attributes.attributes());
        return error == 0 || failWith(error);
    }
    // With keepExisting the folder is created with what its parent hands down; the user is added
    // afterwards.
    DWORD error = theSecuritySystem().createFolder(wideChars(name), nullptr);
    if (error != 0) return failWith(error);
    // The user is added on a handle of the folder itself: a link put in its place is refused,
    // never followed.
    HANDLE folder = CreateFileW(wideChars(name), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The last error is left as CreateFileW set it.
    if (folder == INVALID_HANDLE_VALUE) return false;
    // The handle decides; the attributes by name are asked as well, since not every file system
    // reports a link on a handle opened on it (Wine shows a Unix link only by name).
    BY_HANDLE_FILE_INFORMATION info = {};
    DWORD byName = GetFileAttributesW(wideChars(name));
    // A failed query by name counts as no attributes, so the handle alone decides.
    if (byName == INVALID_FILE_ATTRIBUTES) byName = 0;
    // The folder must be a directory on its handle, and neither the handle nor the name may show a
    // reparse point; a directory whose name reports one is refused with ERROR_CANT_ACCESS_FILE.
    bool plainFolder = GetFileInformationByHandle(folder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !((info.dwFileAttributes | byName) & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!plainFolder) {
        CloseHandle(folder);
        return failWith(ERROR_CANT_ACCESS_FILE);
    }
    // The user goes in before the merge, so an entry the folder already had for the user is
    // replaced by this one.
    if (user.isNotEmpty()) list.add(user.c_str());
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // If the current list cannot be read, nothing is merged and the list written holds only the
    // user's entry.
    if (theSecuritySystem().getSecurityInfo(folder, &current, &descriptor) == 0) list.merge(current);
    if (descriptor) LocalFree(descriptor);
    PACL acl = list.build();
    // A failed build takes its error from the last error; the handle is closed on every path after
    // this.
    error = acl ? theSecuritySystem().setSecurityInfo(folder, acl, false) : GetLastError();
    CloseHandle(folder);
    return error == 0 || failWith(error);
}

// The list holds the user, then the cacheItem accounts, then the folder's explicit entries for
// other accounts, and is applied protected by name.
cacheRootRights setCacheRootRights(const wstr500& path, const wstr100& user) {
    CAccessControlList list;
    // Without the user's entry the farm programs could no longer write into their cache, and a
    // protected list would keep the user out for good: rather leave the list as it is.
    if (user.isNotEmpty() && !list.add(user.c_str())) return cacheRootRights::userUnknown;
    // The cacheItem accounts come after the user's entry; a name that fails to resolve adds no
    // entry.
    addGrants(list, grantsOf(rightsTarget::cacheItem));
    // What an administrator put on the folder stays; "Authenticated Users" is already in the list,
    // so a broader entry of theirs goes.
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // If the current list cannot be read, nothing is merged and the protected list holds only the
    // user and the cacheItem accounts.
    if (theSecuritySystem().getNamedSecurityInfo(wideChars(longPath(path)), &current, &descriptor) == 0) list.merge(current);
    if (descriptor) LocalFree(descriptor);
    // Any failure in building or applying the list gives failed, with the error left as the last
    // error.
    return applyAsNamed(path, list, true) ? cacheRootRights::applied : cacheRootRights::failed;
}

} // namespace kx
