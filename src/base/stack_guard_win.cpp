// The stack protector's guard value and failure routine for builds made with GCC's
// -fstack-protector on Windows (the release build). GCC's own runtime for them (libssp) seeds the
// guard through CryptAcquireContext, which loads the RSA provider and with it crypt32, user32 and
// gdi32 (under Wine also the font machinery) into the service for its whole run, about 1 MiB of
// memory of its own for one random number. The same random source is asked here directly
// (RtlGenRandom, advapi32's SystemFunction036, which the service imports anyway), once, before any
// other constructor runs. Builds without the protector, and MSVC (/GS has its own), get nothing
// from this file.
#if defined(__GNUC__) && defined(_WIN32) && (defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__))

#include <cstdint>

#include "base/win.h"

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

extern "C" {

// Read by every protected function; any value but the one seeded below ends the process at the
// function's return. The start value holds until the seeding, as libssp's does.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x2f8d3c61a94be107ULL);

// A protected function found its guard overwritten: the stack is no longer to be trusted, so
// nothing of this process runs on. The text is the one GCC's runtime writes.
[[noreturn]] void __stack_chk_fail(void) {
    static const char text[] = "*** stack smashing detected ***: terminated\n";
    DWORD written = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) WriteFile(error, text, sizeof text - 1, &written, nullptr);
    RaiseFailFastException(nullptr, nullptr, 0);
    TerminateProcess(GetCurrentProcess(), 0xC0000409); // STATUS_STACK_BUFFER_OVERRUN
    for (;;) {
    }
}

} // extern "C"

namespace {

// Runs before every other constructor (priority 101), while no protected function is on the
// stack, and is itself unprotected: it changes the value its own check would compare.
__attribute__((constructor(101), no_stack_protector)) void seedStackGuard() {
    uintptr_t value = 0;
    if (SystemFunction036(&value, sizeof value) && value != 0) __stack_chk_guard = value;
}

} // namespace

#endif
