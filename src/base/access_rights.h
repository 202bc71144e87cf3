// Access rights of the files and folders the service creates for the farm: the local cache, the
// local data folders, the logs and the command files.
//
// Each operation gives its path an access list of explicit entries that every sub-folder and file
// inherits. The list building and the system calls live in access_rights_win.cpp (with the
// classes and the seam in access_rights_win.h); natively the operations succeed without doing
// anything. Which accounts get which rights is decided here, the same on every host.
#pragma once

#include <cstdint>
#include <span>

#include "base/fixed_string.h"
#include "base/safe_file.h"

namespace kx {

enum class rightsTarget : int;

// Gives a file the service has open (base/safe_file.h) the list of `target`, on its handle
// (SetSecurityInfo), so the rights reach the file that was checked and written, whatever the
// name leads to by now. On Linux the mode of `target` through fchmod. True on success.
bool setOpenFileRights(safeFile& file, rightsTarget target);

// The rights of `target` for a file about to be created, in the form openSafeFile and
// replaceFileWhole hand to the creation: on Windows security attributes with the list of
// `target`, so the file has its list from its first moment and never the one its folder hands
// down. Linux has nothing to hand over: the mode is set on the descriptor (setOpenFileRights).
class newFileRights {
public:
    explicit newFileRights(rightsTarget target);
    ~newFileRights();
    newFileRights(const newFileRights&) = delete;
    newFileRights& operator=(const newFileRights&) = delete;

    // What the creation takes; null on Linux, and on Windows when the list could not be built
    // (the system error says why).
    const void* creation() const { return attributes; }

private:
    struct parts;
    parts* held = nullptr;
    const void* attributes = nullptr;
};

// Grants full control to the standard farm accounts; `useNamedCall` applies the list through the
// named-object call instead of the file-security call. True on success.
bool setFileRightsAll(const char* path, bool useNamedCall);

// The rights of a folder the cache creates (the "platforms" folder, created destination
// folders). True on success.
bool setFolderRightsAll(const wstr500& path);
bool setFolderRightsAll(const char* path);

// The rights of every file copied into the cache. True on success.
bool setFileExecuteRights(const wstr500& path);
bool setFileExecuteRights(const char* path);

// Creates the folder `path` (the folder above it exists) for the login user `user` (none when
// empty). Without `keepExisting` the folder is created with a protected list already in place
// (nothing inherited from the folder above, often one every user may write): the administrator
// accounts and the local system account with full control, the user with modify rights (the farm
// programs write their thread-check files there, but must not change who else may) and every
// other account with read rights. With `keepExisting` it is created with what the folder above
// hands down, and the user's full control is added on a handle of the new folder that refuses a
// link put in its place. On Linux the folder is given to the user (owner and group, mode 0755)
// on a descriptor that never follows a link. False, with the system error, when the folder
// cannot be created or given its rights (an existing entry at `path` counts as a failure).
bool createFolderForUser(const wstr500& path, const wstr100& user, bool keepExisting);

// The list of a cache root ("lc64", "lc32", "lc64\lib", "tc"): protected, so that nothing the
// folder above grants reaches into the cache; the login user `user` (none when empty) with full
// control, the cache accounts (cacheItem below), and the explicit entries already on the folder
// for accounts not named here. `userUnknown` when the user's account cannot be looked up: the
// list is then left as it is (the system error tells why).
enum class cacheRootRights { applied, userUnknown, failed };
cacheRootRights setCacheRootRights(const wstr500& path, const wstr100& user);

// ---- who gets what ---------------------------------------------------------------------------

enum : uint32_t {
    fullControlMask = 0x101F0000, // GENERIC_ALL | STANDARD_RIGHTS_ALL
    readMask = 0x00120089,        // FILE_GENERIC_READ
    readExecuteMask = 0x001200A9, // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
    modifyMask = 0x001301BF,      // FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE
};

struct accountGrant {
    const char16_t* name;
    uint32_t mask;
};

enum class rightsTarget : int {
    // What the cache creates: the service later starts these files as the login user or as the
    // local system account, so ordinary users may read and run them but not replace them.
    cacheItem,
    // Command files, which the farm server reads and deletes under its own account.
    farmFile,
    // The logs and the status file: every account may read them; only the service and the
    // administrators write them (with write access any user could pad a log into a rollover).
    serviceFile,
    // The accounts that a replaced folder list holds besides the login user: the administrators
    // and the system write, everyone else reads (the thread-check files are judged by the
    // service, so no other account may plant or change them).
    userFolder,
};

// The accounts of a target, in the order their entries are written.
std::span<const accountGrant> grantsOf(rightsTarget target);

// The well-known SID type (CreateWellKnownSid) that an account name stands for, or 0 when the
// name is looked up as an account. Names are compared exactly, case included, so "everyone" is
// an account name and "EveryOne" the world.
int wellKnownSidType(const char16_t* name);

} // namespace kx
