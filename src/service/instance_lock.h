// The single-instance lock of the service: an object only the service's own account can make,
// held for the rest of the process. A program of the same name that anyone may run does not
// hold it, so it can no longer keep the service from starting.
//   Windows: a named mutex in the global namespace ("Global\" + name), whose access list names
//            only SYSTEM and Administrators; creating a global object needs a privilege that
//            ordinary users do not have.
//   Linux:   flock on "/run/" + name + ".lock", a root-only file (created 0600, no link
//            followed, refused unless it is a plain file of this account with one name).
#pragma once

namespace kx {

enum class instanceLock {
    taken,         // this process holds it now (or already did)
    heldByAnother, // another process holds it: another instance runs
    unavailable,   // it cannot be made here (not root, a foreign file at its name)
};

// Takes the lock named `name` for the rest of the process.
instanceLock takeInstanceLock(const char* name);

// Linux: the same on a lock file of the caller's choosing (tests); the descriptor stays open
// for the rest of the process when taken.
instanceLock takeInstanceLockFile(const char* path);

} // namespace kx
