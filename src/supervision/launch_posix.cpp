// Native stand-in: the build host starts no Windows programs, so every launch fails.
#include "supervision/launch.h"

namespace kx {

namespace {
class noLauncher final : public processLauncher {
public:
    int64_t createProcess(const launchRequest&) override { return -1; }
};
} // namespace

processLauncher& platformLauncher() {
    static noLauncher launcher;
    return launcher;
}

} // namespace kx
