#include "audit/owner_mode.h"

namespace kx {

namespace {

// Windows files have access lists and owners by SID (broad_write.h), no mode bits.
class noOwnerMode final : public ownerModeSource {
public:
    uint32_t read(const char*, ownerMode& found) override {
        found = {};
        return 50; // ERROR_NOT_SUPPORTED
    }
};

} // namespace

ownerModeSource& platformOwnerModeSource() {
    static noOwnerMode source;
    return source;
}

} // namespace kx
