/*
 * Wraps the real file calls of the base class and adds faults on demand. Each wrapped call runs
 * the real call first and then changes only what it reports. The write and close faults each use
 * up one count per call, so a test can fail the next few and let later ones through.
 */
#include "fake_safe_file_calls_posix.h"

#include <cerrno>

namespace kx::test {

scriptedSafeFileCalls::scriptedSafeFileCalls() { setSafeFileCalls(this); }
scriptedSafeFileCalls::~scriptedSafeFileCalls() { setSafeFileCalls(nullptr); }

bool scriptedSafeFileCalls::facts(nativeFile file, const char* path, openedFacts& out) {
    if (!safeFileCalls::facts(file, path, out)) return false;
    // Any path containing `shownFor` as a substring gets the whole scripted facts. This happens
    // only after the real query succeeded.
    if (!shownFor.empty() && path && std::string(path).find(shownFor) != std::string::npos) out = shown;
    return true;
}

bool scriptedSafeFileCalls::write(nativeFile file, const char* data, std::size_t size) {
    if (failingWrites == 0) return safeFileCalls::write(file, data, size);
    --failingWrites;
    // Half the bytes really go out, rounded down: 10 bytes write 5, then the call reports ENOSPC.
    safeFileCalls::write(file, data, size / 2);
    errno = ENOSPC;
    return false;
}

bool scriptedSafeFileCalls::close(nativeFile file) {
    ++closes;
    // The real close always runs first, so the descriptor is released even when a failure is
    // reported.
    bool closed = safeFileCalls::close(file);
    if (failingCloses == 0) return closed;
    --failingCloses;
    errno = EIO;
    return false;
}

} // namespace kx::test
