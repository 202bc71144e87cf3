/*
 * Pure text tests that decide what the local cache takes from a farm folder: which helper
 * libraries a program gets, by its executable name; which image and configuration files are
 * refreshed; and whether a listed name is one the cache may hold and whether its path fits. Every
 * name test ignores ASCII case, through the case-insensitive search, prefix and suffix helpers.
 * Neither a file nor the system is touched, so the results do not depend on the host.
 */
#include "localcache/cache_rules.h"

#include <initializer_list>

namespace kx {

namespace {

// A negative position from findNoCase means not found.
template <int N, typename Ch> bool contains(const _fixedString<N, Ch>& s, const char* part) { return findNoCase(s, part) >= 0; }

// Stops at the first match. An empty list gives false.
template <int N, typename Ch> bool startsWithAny(const _fixedString<N, Ch>& s, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (startsWithNoCase(s, prefix)) return true;
    return false;
}

template <int N, typename Ch> bool containsAny(const _fixedString<N, Ch>& s, std::initializer_list<const char*> parts) {
    for (const char* part : parts)
        if (contains(s, part)) return true;
    return false;
}

template <int N, typename Ch> bool endsWithAny(const _fixedString<N, Ch>& s, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes)
        if (endsWithNoCase(s, suffix)) return true;
    return false;
}

} // namespace

// Starts from the defaults, and each test changes one flag on its own. Take
// "kxClient_console.exe": "console" clears copyQt, the "kxClient" prefix clears copyPython, and
// syncImages is set because the name has no "watch". Take "kxServerWatch.exe": "watch" clears
// copyOpenExr and keeps syncImages false.
programRules programRulesOf(const str100& exeName) {
    programRules rules;
    if (contains(exeName, "console") || startsWithNoCase(exeName, "kxSequenceCheck")) rules.copyQt = false;
    if (startsWithAny(exeName, {"kxClient", "kxViewer", "kxSequenceCheck", "kxWorkstation_installer"})) rules.copyPython = false;
    if (startsWithAny(exeName, {"kxControl", "kxSubmitter", "kxWorkstation_installer"}) || contains(exeName, "watch"))
        rules.copyOpenExr = false;
    if (startsWithNoCase(exeName, "kxCreateVideo")) rules.copyVideo = true;
    if (startsWithAny(exeName, {"kxClient", "kxViewer", "kxSequenceCheck", "kxAssembleTiles", "kxCreateVideo", "kxServer", "kxConfig"}) &&
        !contains(exeName, "watch"))
        rules.syncImages = true;
    if (startsWithAny(exeName, {"kxControl", "kxSubmitter", "kxConfig"})) rules.syncRenderConfig = true;
    return rules;
}

// The first matching rule wins, so the order decides overlapping names. "libav_python.dll" is
// video, and "x_python.old.dll" is skipped before the python test is reached.
libraryGroup libraryGroupOf(const wstr500& name) {
    if (containsAny(name, {".upd", ".old", "libpyKX"})) return libraryGroup::skipped;
    if (startsWithAny(name, {"av", "libav", "swscale", "libswscale"})) return libraryGroup::video;
    if (contains(name, "python")) return libraryGroup::python;
    if (contains(name, "QtGui")) return libraryGroup::qt;
    // The dot ends each prefix, so "Half.dll" is openExr while "HalfFloat.dll" falls through to
    // always.
    if (startsWithAny(name, {"Half.", "Iex-2_2.", "IexMath-2_2.", "IlmImf-2_2.", "IlmImfUtil-2_2.", "IlmThread-2_2.", "Imath-2_2.",
                             "libHalf.", "libIex-2_2.", "libIexMath-2_2.", "libIlmImf-2_2.", "libIlmImfUtil-2_2.", "libIlmThread-2_2.",
                             "libImath-2_2."}))
        return libraryGroup::openExr;
    return libraryGroup::always;
}

bool libraryWanted(const wstr500& name, const programRules& rules) {
    switch (libraryGroupOf(name)) {
    case libraryGroup::skipped: return false;
    case libraryGroup::video: return rules.copyVideo;
    case libraryGroup::python: return rules.copyPython;
    case libraryGroup::qt: return rules.copyQt;
    case libraryGroup::openExr: return rules.copyOpenExr;
    case libraryGroup::always: return true;
    }
    // Reached only by a value outside the enumerators, which is then treated as wanted.
    return true;
}

bool imageFileWanted(const wstr500& name) {
    // The suffix test looks only at the end of the name. "a.so.1" is excluded, but "a.so.1.2" is
    // kept.
    return !containsAny(name, {".upd", ".old"}) && !endsWithAny(name, {".dylib", ".so.1", ".so.1.0.0"});
}

bool configFileWanted(const wstr500& name) {
    // Extensions are found anywhere in the name, so "notes.txt.bak" is wanted.
    return containsAny(name, {".png", ".inc", ".cfg", ".txt"}) && !containsAny(name, {".udp", ".old"});
}

bool nameStaysInFolder(textView<char> name) {
    std::size_t n = name.length;
    if (n == 0) return false;
    // Rejects "." and "..". A name like "..." passes this test but fails the trailing-dot test
    // below.
    if (name.data[0] == '.' && (n == 1 || (n == 2 && name.data[1] == '.'))) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (name.data[i] == '\\' || name.data[i] == '/' || name.data[i] == ':') return false;
    // Safe to index here because n is at least 1.
    return name.data[n - 1] != '.' && name.data[n - 1] != ' ';
}

// Example: in "aux .dll" the scan stops at the dot (end 4) and the blank drops end to 3, so "AUX"
// matches. "com10.dll" has end 5, which is no listed name and not 4 characters, so it is not a
// device.
bool isDeviceName(textView<char> name) {
    // The base name: up to the first dot, without the blanks before it.
    std::size_t end = 0;
    while (end < name.length && name.data[end] != '.') ++end;
    while (end > 0 && name.data[end - 1] == ' ') --end;
    auto upper = [&](std::size_t i) {
        char c = name.data[i];
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    // A device name must match the whole base name, letter for letter after folding to upper case.
    auto is = [&](const char* device) {
        std::size_t n = textLength(device);
        if (n != end) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (upper(i) != device[i]) return false;
        return true;
    };
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (is(device)) return true;
    // Only a four-character base can be COMx or LPTx, with the digit at index 3.
    if (end != 4) return false;
    bool port = (upper(0) == 'C' && upper(1) == 'O' && upper(2) == 'M') || (upper(0) == 'L' && upper(1) == 'P' && upper(2) == 'T');
    // The digits, and the superscripts one, two and three of code page 1252 (0xB9, 0xB2, 0xB3).
    unsigned char digit = static_cast<unsigned char>(name.data[3]);
    return port && ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}

// Bytes from 0x80 up pass, so names in the system code page are allowed.
bool cacheNameAllowed(textView<char> name) {
    if (!nameStaysInFolder(name) || isDeviceName(name)) return false;
    for (std::size_t i = 0; i < name.length; ++i) {
        unsigned char c = static_cast<unsigned char>(name.data[i]);
        if (c < 0x20) return false;
        switch (c) {
        case '*': case '?': case '<': case '>': case '|': case '"': return false;
        default: break;
        }
    }
    return true;
}

// Example: a folder of 480 characters with a 10-character name needs 480+10+5+6 = 501 > 500, so it
// does not fit. A 251-character name fails on its own, because 251+5 = 256 > 255.
bool cachePathFits(int folderLength, int nameLength) {
    constexpr int generationSuffix = 5; // "_old2"
    constexpr int longPrefix = 6;       // "\\?\UNC" in place of the leading backslash of a share
    constexpr int componentLimit = 255;
    if (nameLength + generationSuffix > componentLimit) return false;
    return folderLength + nameLength + generationSuffix + longPrefix <= str500::capacity;
}

bool currentByListing(const _folderLister::listedFacts& source, const _folderLister::listedFacts& local, int64_t now) {
    auto plainFile = [](const _folderLister::listedFacts& facts) {
        return facts.known && (facts.attributes & (_folderLister::listedFolder | _folderLister::listedLink)) == 0;
    };
    // With now = 10000, a time of 9400 is settled and 9401 is not. A time in the future never is.
    auto settled = [now](const _folderLister::listedFacts& facts) { return facts.time <= now - listingTrustSeconds; };
    if (!plainFile(source) || !plainFile(local)) return false;
    // An empty or timeless source is always left to the copy engine.
    if (source.size == 0 || source.time == 0) return false;
    if (!settled(source) || !settled(local)) return false;
    return source.size == local.size && source.time == local.time;
}

} // namespace kx
