/*
 * Holds the part of the guarded file calls shared by both platforms: the replaceable system calls,
 * the refusal texts and their recognition, the move of an open file, and the whole-file
 * operations. Each operation opens through openSafeFile and then acts only through the returned
 * handle, so it inherits that open's checks. The platform files supply the handle operations
 * themselves.
 */
#include "base/safe_file.h"

#include <cstdio>
#include <cstring>

#include "base/error_text.h"

namespace kx {

namespace {

// The calls a test installed; while null, the system's own are used.
safeFileCalls* installed = nullptr;

// Prefixes, not whole texts: "has " matches every "has N names" that refusalOf writes.
constexpr const char* refusals[] = {"is a link", "is not a regular file", "has "};

} // namespace

safeFileCalls& theSafeFileCalls() {
    static safeFileCalls system;
    return installed ? *installed : system;
}

void setSafeFileCalls(safeFileCalls* calls) { installed = calls; }

bool isRefusal(const str250& reason) {
    for (const char* refusal : refusals) {
        std::size_t length = textLength(refusal);
        // Only the start of the reason is compared: "has 2 names" (11 characters) against "has "
        // (4) matches.
        if (static_cast<std::size_t>(reason.length) >= length && std::memcmp(reason.c_str(), refusal, length) == 0) return true;
    }
    return false;
}

void refusalOf(const openedFacts& facts, str250& reason) {
    reason.clear();
    if (facts.link) reason.assign("is a link");
    else if (!facts.regular) reason.assign("is not a regular file");
    else if (facts.names != 1) {
        char text[40];
        // An unsigned long holds every uint32_t, so any count fits; 3 gives "has 3 names".
        std::snprintf(text, sizeof text, "has %lu names", static_cast<unsigned long>(facts.names));
        reason.assign(text);
    }
}

safeFile::~safeFile() { release(); }

safeFile::safeFile(safeFile&& other) noexcept { *this = static_cast<safeFile&&>(other); }

// The handles move; release() of each platform closes what this file held before.
safeFile& safeFile::operator=(safeFile&& other) noexcept {
    // Without this check, a self-move would release the handle it is about to keep.
    if (this == &other) return *this;
    release();
    handle = other.handle;
    folder = other.folder;
    wasCreated = other.wasCreated;
    filePath = other.filePath;
    // Cleared so that the moved-from file's destructor closes nothing.
    other.handle = -1;
    other.folder = -1;
    return *this;
}

bool replaceFileWhole(const char* path, const char* data, std::size_t size, str250& reason, preparedFileCall prepare,
                      const void* newFileSecurity) {
    reason.clear();
    str500 temporary(path);
    str25 suffix = unguessableName();
    // The path, a dot, the suffix and ".tmp" must all fit; a 16-digit suffix adds 21 characters.
    if (temporary.length + 1 + suffix.length + 4 > str500::capacity) {
        reason.assign("name too long");
        return false;
    }
    temporary.append('.');
    temporary.append(suffix);
    temporary.append(".tmp");
    safeFile file = openSafeFile(temporary.c_str(), safeOpen::createNew, reason, newFileSecurity);
    if (!file.isOpen()) return false;
    bool done = file.write(data, size);
    if (done && prepare) done = prepare(file);
    if (done) done = file.renameTo(path);
    if (!done) {
        reason = systemErrorText();
        // Deleted through its handle, so the name at `path` keeps the old file.
        file.remove();
        return false;
    }
    if (!file.close()) {
        // The data reached the file before the rename; a close that reports an error after that
        // says only that the system's own write-back failed, which the next write repeats.
        reason = systemErrorText();
        return false;
    }
    return true;
}

bool renameSafe(const char* from, const char* to, str250& reason) {
    safeFile file = openSafeFile(from, safeOpen::existing, reason);
    if (!file.isOpen()) {
        if (reason.isEmpty()) reason = systemErrorText();
        return false;
    }
    if (!file.renameTo(to)) {
        reason = systemErrorText();
        return false;
    }
    // The rename has already happened, so the result is true whatever the close reports.
    return file.close() || true;
}

bool deleteSafe(const char* path, str250& reason) {
    safeFile file = openSafeFile(path, safeOpen::existing, reason);
    // An existing-only open of a missing file leaves the reason empty, so the file counts as gone.
    if (!file.isOpen()) return reason.isEmpty();
    if (file.remove()) return true;
    reason = systemErrorText();
    return false;
}

safeEntry safeEntryOf(const char* path, str250& reason) {
    safeFile file = openSafeFile(path, safeOpen::existing, reason);
    if (file.isOpen()) return safeEntry::file;
    if (reason.isEmpty()) return safeEntry::missing;
    // Unknown when the open failed for a system reason rather than a refusal, such as denied
    // access.
    return isRefusal(reason) ? safeEntry::refused : safeEntry::unknown;
}

} // namespace kx
