#include "audit/owner_mode.h"

#include <sys/stat.h>

#include <cerrno>

namespace kx {

namespace {

class statOwnerMode final : public ownerModeSource {
public:
    uint32_t read(const char* path, ownerMode& found) override {
        if (!path) return EINVAL;
        struct stat info;
        // stat, not lstat: the file behind a link is the one the service reads and runs.
        if (::stat(path, &info) != 0) return static_cast<uint32_t>(errno);
        found.owner = static_cast<uint32_t>(info.st_uid);
        found.mode = static_cast<uint32_t>(info.st_mode);
        return 0;
    }
};

} // namespace

ownerModeSource& platformOwnerModeSource() {
    static statOwnerMode source;
    return source;
}

} // namespace kx
