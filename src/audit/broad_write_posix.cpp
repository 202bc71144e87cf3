#include "audit/broad_write.h"

#include <pwd.h>

#include <string>
#include <vector>

namespace kx {

namespace {

// No Windows access lists here; on Linux the owner and the mode bits tell who may write
// (owner_mode.h).
class noAccessLists final : public accessListSource {
public:
    uint32_t entriesOf(const char*, std::vector<accessEntry>& entries, bool& hasList) override {
        entries.clear();
        hasList = true;
        return 0;
    }
    // The user's uid as text: Linux has no SIDs, and the data folders are judged by uid.
    std::string sidOfAccount(const char*, const char* user) override {
        int64_t uid = loginUserId(user);
        return uid < 0 ? std::string() : std::to_string(uid);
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
