// The build host has no service control manager and no registry: every call fails as a call
// that is not implemented, so the portable installation steps run and report it.
#include "install/service_install.h"

namespace kx {

namespace {

constexpr uint32_t notImplemented = 120; // ERROR_CALL_NOT_IMPLEMENTED

class hostInstallSystem final : public installSystem {
public:
    uint32_t moduleFileName(char16_t*, uint32_t, uint32_t* written) override {
        *written = 0;
        return notImplemented;
    }
    uint32_t openManager(uint32_t, void** manager) override { return none(manager); }
    uint32_t createService(void*, const char16_t*, const char16_t*, void** service) override { return none(service); }
    uint32_t openService(void*, const char16_t*, uint32_t, void** service) override { return none(service); }
    uint32_t setDescription(void*, const char16_t*) override { return notImplemented; }
    uint32_t queryState(void*, uint32_t* state) override {
        *state = 0;
        return notImplemented;
    }
    uint32_t control(void*, uint32_t) override { return notImplemented; }
    uint32_t startService(void*) override { return notImplemented; }
    uint32_t deleteService(void*) override { return notImplemented; }
    void closeService(void*) override {}
    uint32_t createKey(const char16_t*, void** key) override { return none(key); }
    uint32_t setValue(void*, const char16_t*, uint32_t, const void*, uint32_t) override { return notImplemented; }
    void closeKey(void*) override {}

private:
    static uint32_t none(void** handle) {
        *handle = nullptr;
        return notImplemented;
    }
};

} // namespace

installSystem& platformInstallSystem() {
    static hostInstallSystem system;
    return system;
}

} // namespace kx
