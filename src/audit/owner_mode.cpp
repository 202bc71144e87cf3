/*
 * Reads a path's owner and mode through a replaceable source and judges what those bits let
 * accounts other than root do. A source set through setOwnerModeSource serves every later read
 * until null is set again.
 */
#include "audit/owner_mode.h"

#include <cstdio>

namespace kx {

namespace {

ownerModeSource* installed = nullptr;

} // namespace

ownerModeSource& theOwnerModeSource() { return installed ? *installed : platformOwnerModeSource(); }
void setOwnerModeSource(ownerModeSource* source) { installed = source; }

uint32_t ownerModeOf(const char* path, ownerMode& found) {
    // Cleared first, so a source that fails leaves owner and mode at zero.
    found = {};
    return theOwnerModeSource().read(path, found);
}

ownerModeFindings judgeOwnerMode(const ownerMode& facts, int64_t alsoOwner, bool groupMayWrite) {
    ownerModeFindings findings;
    // Root never counts as foreign; with alsoOwner -1 every other uid does, and owner 1000 is
    // foreign unless alsoOwner is 1000.
    findings.foreignOwner = facts.owner != 0 && (alsoOwner < 0 || static_cast<int64_t>(facts.owner) != alsoOwner);
    findings.groupWrites = !groupMayWrite && (facts.mode & 0020);
    findings.othersWrite = (facts.mode & 0002) != 0;
    findings.othersRead = (facts.mode & 0004) != 0;
    return findings;
}

std::string modeText(uint32_t mode) {
    char octal[8];
    // Masking with 07777 drops the file type bits, and %04o pads, so 041777 gives "1777" and 0644
    // gives "0644".
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return octal;
}

} // namespace kx
