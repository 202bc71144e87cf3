#include "localcache/cache_rules.h"

#include <initializer_list>

namespace kx {

namespace {

template <int N, typename Ch> bool contains(const _fixedString<N, Ch>& s, const char* part) { return findNoCase(s, part) >= 0; }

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

libraryGroup libraryGroupOf(const wstr500& name) {
    if (containsAny(name, {".upd", ".old", "libpyKX"})) return libraryGroup::skipped;
    if (startsWithAny(name, {"av", "libav", "swscale", "libswscale"})) return libraryGroup::video;
    if (contains(name, "python")) return libraryGroup::python;
    if (contains(name, "QtGui")) return libraryGroup::qt;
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
    return true;
}

bool imageFileWanted(const wstr500& name) {
    return !containsAny(name, {".upd", ".old"}) && !endsWithAny(name, {".dylib", ".so.1", ".so.1.0.0"});
}

bool configFileWanted(const wstr500& name) {
    return containsAny(name, {".png", ".inc", ".cfg", ".txt"}) && !containsAny(name, {".udp", ".old"});
}

bool nameStaysInFolder(textView<char> name) {
    std::size_t n = name.length;
    if (n == 0) return false;
    if (name.data[0] == '.' && (n == 1 || (n == 2 && name.data[1] == '.'))) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (name.data[i] == '\\' || name.data[i] == '/' || name.data[i] == ':') return false;
    return name.data[n - 1] != '.' && name.data[n - 1] != ' ';
}

bool currentByListing(const _folderLister::listedFacts& source, const _folderLister::listedFacts& local, int64_t now) {
    auto plainFile = [](const _folderLister::listedFacts& facts) {
        return facts.known && (facts.attributes & (_folderLister::listedFolder | _folderLister::listedLink)) == 0;
    };
    auto settled = [now](const _folderLister::listedFacts& facts) { return facts.time <= now - listingTrustSeconds; };
    if (!plainFile(source) || !plainFile(local)) return false;
    if (source.size == 0 || source.time == 0) return false;
    if (!settled(source) || !settled(local)) return false;
    return source.size == local.size && source.time == local.time;
}

} // namespace kx
