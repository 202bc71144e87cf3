/*
 * Scripts the Linux calls behind mounting a share. Mounting adds a mountinfo line to `table`, so a
 * later read of the table sees the share. Each call records what it was given, and the flags
 * decide whether it reports failure. Credentials files get numbered paths from the count written
 * so far.
 */
#include "fake_mount_system.h"

namespace kx::test {

fakeMountSystem::fakeMountSystem() { setMountSystem(this); }
fakeMountSystem::~fakeMountSystem() { setMountSystem(nullptr); }

bool fakeMountSystem::mountTable(std::string& text, std::string& reason) {
    text = table;
    // The reason is filled in even on success; it only counts when the call returns false.
    reason = "cannot read /proc/self/mountinfo";
    return tableReadable;
}

bool fakeMountSystem::createFolder(const std::string& path, std::string& reason) {
    folders.push_back(path);
    reason = "cannot create " + path + ": Permission denied";
    return folderCreatable;
}

bool fakeMountSystem::runMount(const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason) {
    calls.push_back(arguments);
    timeouts.push_back(timeoutMs);
    if (!mountResult.empty()) {
        reason = mountResult;
        return false;
    }
    // The line uses mountinfo's layout, built from the arguments: arguments[5] as mount point,
    // then after " - " arguments[1] as type and arguments[4] as source. At least six arguments are
    // needed. With `mountWorks` false the call still succeeds but the table stays as it was, so a
    // later read finds no mount.
    if (mountWorks) table += "99 21 0:70 / " + arguments[5] + " rw - " + arguments[1] + " " + arguments[4] + " rw\n";
    return true;
}

bool fakeMountSystem::writeCredentials(const std::string& content, std::string& path, std::string& reason) {
    credentials.push_back(content);
    // Numbered by how many writes came before: the first gives ".../share-1", the second
    // ".../share-2".
    path = "/run/kxAutostartservice/share-" + std::to_string(credentials.size());
    reason = "cannot create /run/kxAutostartservice: Read-only file system";
    return credentialsWritable;
}

// Only recorded; `credentials` keeps its contents.
void fakeMountSystem::removeCredentials(const std::string& path) { removed.push_back(path); }

} // namespace kx::test
