// Native stand-in: the build host has no message tables and no Windows error code, so the
// portable shaping runs (and is sanitised) with sources that the tests install.
#include "base/error_text.h"

namespace kx {

namespace {
uint32_t noError() { return 0; }
uint32_t noMessage(uint32_t, char*, uint32_t) { return 0; }
uint32_t noMessageWide(uint32_t, char16_t*, uint32_t) { return 0; }
} // namespace

const errorMessageSource& systemErrorSource() {
    static const errorMessageSource none{noError, noMessage, noMessageWide, noMessage};
    return none;
}

} // namespace kx
