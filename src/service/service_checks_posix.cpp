/*
 * Answers the service-file checks on POSIX hosts. The owner and mode of a path come from stat, and
 * the uid of a login user comes from the password database. The access-list source reports an
 * empty list, because only Windows access lists are read.
 */
#include "service/service_checks.h"

#include <pwd.h>
#include <sys/stat.h>

#include <vector>

namespace kx {

namespace {

// Only Windows access lists are read; elsewhere there is nothing to warn about here.
class noAccessLists final : public accessListSource {
public:
    uint32_t entriesOf(const char*, std::vector<accessEntry>& entries, bool& hasList) override {
        entries.clear();
        hasList = true;
        return 0;
    }
    std::string sidOfAccount(const char*, const char*) override { return {}; }
};

} // namespace

bool folderOwnerAndMode(const char* path, uint32_t& mode, uint32_t& ownerUid) {
    struct stat info;
    // A null path or a failing stat returns false and leaves mode and ownerUid untouched.
    if (!path || ::stat(path, &info) != 0) return false;
    mode = static_cast<uint32_t>(info.st_mode);
    ownerUid = static_cast<uint32_t>(info.st_uid);
    return true;
}

int64_t loginUserId(const char* loginUser) {
    // A null or empty name gives -1, and so does a user who is not found or a lookup that fails.
    if (!loginUser || !*loginUser) return -1;
    struct passwd entry;
    struct passwd* found = nullptr;
    // Room for the entry's strings; an entry needing more makes getpwnam_r fail with ERANGE, which
    // also yields -1.
    std::vector<char> buffer(16384);
    if (getpwnam_r(loginUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return -1;
    return static_cast<int64_t>(found->pw_uid);
}

accessListSource& platformAccessListSource() {
    // One instance is shared by every caller.
    static noAccessLists source;
    return source;
}

} // namespace kx
