/*
 * Takes the Windows single-instance lock: a global named mutex restricted to SYSTEM and
 * Administrators, whose handle stays in statics for the rest of the process; the file variant
 * always reports unavailable here.
 */
#include "service/instance_lock.h"

#include "base/code_page.h"
#include "base/win.h"
#include "base/access_rights_win.h"

namespace kx {

instanceLock takeInstanceLock(const char* name) {
    // The one lock of this process (tests may ask for others by name).
    static HANDLE held = nullptr;
    static str250 heldName;
    str250 objectName("Global\\");
    objectName.append(name);
    // Asking again for the name already held answers taken without making a second handle.
    if (held && heldName == objectName) return instanceLock::taken;
    wstr500 wide;
    if (!systemWide(objectName.c_str(), wide)) return instanceLock::unavailable;
    CAccessControlList list;
    list.add(u"SYSTEM", fullControlMask);
    list.add(u"Administrators", fullControlMask);
    PACL acl = list.build();
    CAccessAttributes attributes(acl);
    // When no list or valid attributes could be built, the mutex gets default security.
    SECURITY_ATTRIBUTES* security = acl && attributes.valid() ? attributes.attributes() : nullptr;
    HANDLE mutex = CreateMutexW(security, FALSE, reinterpret_cast<const wchar_t*>(wide.c_str()));
    DWORD error = GetLastError();
    if (!mutex) return error == ERROR_ACCESS_DENIED ? instanceLock::heldByAnother : instanceLock::unavailable;
    // The name already exists, so another instance holds it; only this process's extra handle to
    // it is closed.
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return instanceLock::heldByAnother;
    }
    // Never closed: the object lives as long as this process.
    if (held) CloseHandle(held);
    held = mutex;
    heldName = objectName;
    return instanceLock::taken;
}

instanceLock takeInstanceLockFile(const char*) { return instanceLock::unavailable; }

} // namespace kx
