// Native stand-in: the build host has no logon, so every call fails as unsupported and nothing
// is ever started or left open.
#include "supervision/login_start.h"

namespace kx {

namespace {
constexpr uint32_t notSupported = 50;

class noUserStart final : public userStartSystem {
public:
    uint32_t logonUser(const char*, const char*, const char*, void**) override { return notSupported; }
    uint32_t userProfilePath(const char16_t*, const char16_t*, wstr500&) override { return notSupported; }
    uint32_t loadUserProfile(void*, const char16_t*, const char16_t*, bool*, uint32_t*) override { return notSupported; }
    uint32_t elevationType(void*, uint32_t*) override { return notSupported; }
    uint32_t linkedToken(void*, void**) override { return notSupported; }
    uint32_t impersonate(void*) override { return notSupported; }
    uint32_t revertToSelf() override { return 0; }
    uint32_t createEnvironment(void*, bool, void**) override { return notSupported; }
    void destroyEnvironment(void*) override {}
    uint32_t createProcessAsUser(void*, const char*, const str500&, uint32_t, void*, void**, void**) override {
        return notSupported;
    }
    void closeHandle(void*) override {}
};
} // namespace

userStartSystem& platformUserStartSystem() {
    static noUserStart system;
    return system;
}

} // namespace kx
