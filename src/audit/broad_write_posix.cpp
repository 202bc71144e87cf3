#include "audit/broad_write.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kx {

namespace {

// No Windows access lists here; on Linux the owner and the mode bits tell who may write.
class noAccessLists final : public accessListSource {
public:
    uint32_t entriesOf(const char*, std::vector<accessEntry>& entries, bool& hasList) override {
        entries.clear();
        hasList = true;
        return 0;
    }
    // The user's uid as text: Linux has no SIDs, and the data folders are judged by uid.
    std::string sidOfAccount(const char*, const char* user) override {
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwnam_r(user, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
        return std::to_string(found->pw_uid);
    }
    uint32_t ownerAndMode(const char* path, uint32_t& owner, uint32_t& mode) override {
        struct stat info;
        if (::stat(path, &info) != 0) return static_cast<uint32_t>(errno);
        owner = static_cast<uint32_t>(info.st_uid);
        mode = static_cast<uint32_t>(info.st_mode);
        return 0;
    }
};

} // namespace

int64_t loginUserId(const char* loginUser) {
    if (!loginUser || !*loginUser) return -1;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(loginUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return -1;
    return static_cast<int64_t>(found->pw_uid);
}

accessListSource& platformAccessListSource() {
    static noAccessLists source;
    return source;
}

} // namespace kx
