// The build host has no Windows processes or tokens: every call fails as unsupported, so the
// portable walk runs (and is sanitised) against what the tests script.
#include "supervision/terminate.h"

namespace kx {

namespace {
constexpr uint32_t notSupported = 50;

class noProcessAccess final : public processAccess {
public:
    uint32_t openProcess(uint32_t, void**) override { return notSupported; }
    uint32_t terminateProcess(void*, uint32_t) override { return notSupported; }
    void closeProcess(void*) override {}
    uint32_t creationTime(uint32_t, uint64_t*) override { return notSupported; }
    uint32_t openOwnToken(void**) override { return notSupported; }
    uint32_t lookupPrivilege(const char16_t*, uint64_t*) override { return notSupported; }
    uint32_t enableTokenPrivilege(void*, uint64_t, bool, bool*) override { return notSupported; }
    void closeToken(void*) override {}
};
} // namespace

processAccess& platformProcessAccess() {
    static noProcessAccess access;
    return access;
}

} // namespace kx
