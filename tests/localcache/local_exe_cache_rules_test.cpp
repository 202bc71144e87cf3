// The name rules of the local cache: what each farm program takes, which libraries fall into
// which group, and the filters of the two synchronised folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localcache/cache_rules.h"

namespace kx {
namespace {

// Checks the cache's name rules one row at a time: what each farm program takes, which group a
// library falls into, which files the image and configuration folders refresh, and which names and
// path lengths the cache accepts. Each test holds a table of inputs and expected results, feeds
// every row to one rule function and names the failing row in the message. Programs go in as
// narrow text and the file names as wide text, through the helper below. The last test decides
// from two listings alone whether a cached file is current, with the time of the call passed in so
// that the cut-off between settled and recent files is fixed.
wstr500 wide(const char* s) { return wideOf<500>(s); }

// Packs the six switches of a program's rules into a string of '1' and '0' in a fixed order, so
// one row can state them all; "111010" for kxServer.exe means Qt, Python and OpenEXR on, video
// off, images on, configuration off.
std::string describe(const programRules& r) {
    std::string s;
    for (bool on : {r.copyQt, r.copyPython, r.copyOpenExr, r.copyVideo, r.syncImages, r.syncRenderConfig}) s += on ? '1' : '0';
    return s;
}

// The rows show that "console" clears Qt and "watch" clears OpenEXR and images even outside the
// farm names; a name the farm does not claim, the empty one included, gets the default "111000".
TEST(CacheRules, ProgramRules) {
    // Qt, Python, OpenEXR, video, images, configuration.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"kxClient.exe", "101010"},
        {"kxClient_console.exe", "001010"},
        {"kxclientCONSOLE.exe", "001010"},
        {"kxServer.exe", "111010"},
        {"kxViewer.exe", "101010"},
        {"kxControl.exe", "110001"},
        {"kxSubmitter.exe", "110001"},
        {"kxConfig.exe", "111011"},
        {"kxSequenceCheck.exe", "001010"},
        {"kxAssembleTiles.exe", "111010"},
        {"kxCreateVideo.exe", "111110"},
        {"kxWorkstation_installer.exe", "100000"},
        // Case is ignored, and a starts-with test takes whatever follows.
        {"KXCREATEVIDEO2.EXE", "111110"},
        {"kxServer_console.exe", "011010"},
        // "watch" turns off OpenEXR and the images, whatever the program.
        {"kxClientWatch.exe", "100000"},
        {"kxServerWATCHdog.exe", "110000"},
        // A farm name that does not begin the file name is no farm program.
        {"mykxClient.exe", "111000"},
        {"console.exe", "011000"},
        {"", "111000"},
    };
    for (auto& [name, expected] : cases) EXPECT_EQ(describe(programRulesOf(str100(name))), expected) << name;
}

// Tests a file name without any program, so these rows show the group alone; the order of the
// tests decides names that match two groups.
TEST(CacheRules, LibraryGroups) {
    // Only the "-2_2" OpenEXR names and exact base names fall into the group; "Imath-2_3.dll" and
    // "HalfFloat.dll" stay in the group every program takes.
    const std::vector<std::pair<const char*, libraryGroup>> cases = {
        {"x.upd.dll", libraryGroup::skipped},
        {"x.UPD", libraryGroup::skipped},
        {"x.old.dll", libraryGroup::skipped},
        {"python37.old.dll", libraryGroup::skipped},
        {"libpyKX.dll", libraryGroup::skipped},
        {"LIBPYKX_27.dll", libraryGroup::skipped},
        {"avcodec-58.dll", libraryGroup::video},
        {"AVformat-58.dll", libraryGroup::video},
        {"libavutil-56.dll", libraryGroup::video},
        {"swscale-5.dll", libraryGroup::video},
        {"libswscale-5.dll", libraryGroup::video},
        {"av_python.dll", libraryGroup::video}, // video is tested before python
        {"python37.dll", libraryGroup::python},
        {"libPython3.7.dll", libraryGroup::python},
        {"QtGui_python.dll", libraryGroup::python}, // python before Qt
        {"QtGui4.dll", libraryGroup::qt},
        {"Qt5qtgui.dll", libraryGroup::qt},
        {"Half.dll", libraryGroup::openExr},
        {"Iex-2_2.dll", libraryGroup::openExr},
        {"IexMath-2_2.dll", libraryGroup::openExr},
        {"IlmImf-2_2.dll", libraryGroup::openExr},
        {"ilmimfutil-2_2.DLL", libraryGroup::openExr},
        {"IlmThread-2_2.dll", libraryGroup::openExr},
        {"Imath-2_2.dll", libraryGroup::openExr},
        {"libHalf.dll", libraryGroup::openExr},
        {"libIex-2_2.dll", libraryGroup::openExr},
        {"libIexMath-2_2.dll", libraryGroup::openExr},
        {"libIlmImf-2_2.dll", libraryGroup::openExr},
        {"libIlmImfUtil-2_2.dll", libraryGroup::openExr},
        {"libIlmThread-2_2.dll", libraryGroup::openExr},
        {"libImath-2_2.dll", libraryGroup::openExr},
        {"Imath-2_3.dll", libraryGroup::always},
        {"HalfFloat.dll", libraryGroup::always},
        {"myHalf.dll", libraryGroup::always},
        {"Qt5Core.dll", libraryGroup::always},
        {"kxClient.exe.manifest", libraryGroup::always},
        {"savage.dll", libraryGroup::always},
    };
    for (auto& [name, group] : cases) EXPECT_EQ(libraryGroupOf(wide(name)), group) << name;
}

// Combines a library's group with a program's rules: a library is wanted when its group is one the
// program copies, or when its group is always taken.
TEST(CacheRules, LibrariesPerProgram) {
    // Qt5Core.dll is in the always group, so even kxClient_console.exe and the installer take it,
    // though their rules turn Qt off; skipped names are never wanted, not even by kxServer.exe,
    // which takes Python.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"avcodec-58.dll", "kxCreateVideo.exe", true},
        {"avcodec-58.dll", "kxClient.exe", false},
        {"avcodec-58.dll", "kxServer.exe", false},
        {"python37.dll", "kxClient.exe", false},
        {"python37.dll", "kxServer.exe", true},
        {"libpyKX.dll", "kxServer.exe", false},
        {"QtGui4.dll", "kxClient_console.exe", false},
        {"QtGui4.dll", "kxClient.exe", true},
        {"QtGui4.dll", "kxSequenceCheck.exe", false},
        {"Half.dll", "kxControl.exe", false},
        {"Half.dll", "kxClient.exe", true},
        {"IlmImf-2_2.dll", "kxClientWatch.exe", false},
        {"x.old.dll", "kxServer.exe", false},
        {"Qt5Core.dll", "kxClient_console.exe", true},
        {"Qt5Core.dll", "kxWorkstation_installer.exe", true},
    };
    for (auto& [library, program, wanted] : cases)
        EXPECT_EQ(libraryWanted(wide(library), programRulesOf(str100(program))), wanted) << library << " for " << program;
}

// The image folder and the configuration folder filter by different lists, so each row states both
// answers, and a name can pass one filter and fail the other.
TEST(CacheRules, SynchronisedFolderFilters) {
    // name, refreshed in the image folder, refreshed in a configuration folder
    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"logo.png", true, true},
        {"LOGO.PNG", true, true},
        {"logo.upd.png", false, true}, // ".upd" is not a configuration-folder exclusion
        {"logo.udp.png", true, false}, // ... ".udp" is
        {"logo.png.old", false, false},
        {"a.cfg.old", false, false},
        {"a.cfg", true, true},
        {"a.inc", true, true},
        {"readme.TXT", true, true},
        {"a.png.bak", true, true},
        {"notes.doc", true, false},
        {"plugin.dll", true, false},
        {"libplug.dylib", false, false},
        {"libplug.DYLIB", false, false},
        {"libplug.so.1", false, false},
        {"libplug.so.1.0.0", false, false},
        {"libplug.so.1.0", true, false},
        {"libplug.so", true, false},
        {"libplug.dylib.txt", true, true},
    };
    // Each name goes through both filters on its own; neither call depends on the other.
    for (auto& [name, image, config] : cases) {
        EXPECT_EQ(imageFileWanted(wide(name)), image) << name;
        EXPECT_EQ(configFileWanted(wide(name)), config) << name;
    }
}

// A leading blank passes while a trailing dot or blank fails, and so do any separator, drive
// prefix or name made only of dots.
TEST(CacheRules, NamesThatStayInTheirFolder) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a.dll", true},   {".hidden", true}, {"a..b.dll", true}, {"", false},         {".", false},
        {"..", false},     {"...", false},    {"..\\x.dll", false}, {"a\\b", false},   {"a/b", false},
        {"C:x.dll", false}, {"a.dll.", false}, {"a.dll ", false}, {" a.dll", true},
    };
    for (auto& [name, stays] : cases) EXPECT_EQ(nameStaysInFolder(textView<char>(name)), stays) << "'" << name << "'";
}

// The names the cache may hold, one row a name: device names in any case, with any extension and
// with blanks or dots before it, the characters no Windows folder holds, control characters.
TEST(CacheRules, NamesTheCacheMayHold) {
    // Device names are refused only as a whole base name before an extension, in any case:
    // "console.dll", "com10.dll" and "xnul.dll" are allowed, while "aux .dll" and "nul..dll" are
    // refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.dll", true},          {"console.dll", true},   {"com10.dll", true},     {"lpt.dll", true},
        {"nul_.dll", true},       {"xnul.dll", true},      {"conin.dll", true},     {"CLOCK.dll", true},
        {"auxiliary.dll", true},  {"com.dll", true},       {"a'b.dll", true},       {"a#b&c.dll", true},
        {"nul.dll", false},       {"NUL", false},          {"CON.dll", false},      {"con", false},
        {"Prn.txt", false},       {"aux.dll", false},      {"aux .dll", false},     {"AUX  .x.y", false},
        {"COM1.dll", false},      {"com9", false},         {"COM0.dll", false},     {"LPT1.dll", false},
        {"lpt9.tar.gz", false},   {"COM\xB9.dll", false}, {"LPT\xB2", false},     {"com\xB3.x", false},
        {"CONIN$", false},        {"conout$.dll", false},  {"CLOCK$", false},       {"nul..dll", false},
        {"a*b.dll", false},       {"q?.dll", false},       {"x<y.dll", false},      {"x>y.dll", false},
        {"p|q.dll", false},       {"qu\"o.dll", false},   {"c\x01.dll", false},   {"tab\t.dll", false},
        {"new\nline.dll", false}, {"a\x1F.dll", false},  {"del\x7F.dll", true},  {"a.dll.", false},
        {"a\\b.dll", false},    {"C:x.dll", false},      {"..", false},           {"", false},
    };
    for (auto& [name, allowed] : cases) {
        std::string shown;
        // Makes the failing name printable: each character outside 0x20 to 0x7E is shown as "\x"
        // plus its code in decimal, so a tab prints as \x9 and 0x7F as \x127.
        for (char c : name) shown += (c >= 0x20 && c < 0x7F) ? std::string(1, c) : "\\x" + std::to_string(static_cast<unsigned char>(c));
        EXPECT_EQ(cacheNameAllowed(textView<char>(name.data(), name.size())), allowed) << "'" << shown << "'";
    }
}

// A name fits when its oldest generation fits one path component (255 characters) and the whole
// path, long-path prefix included, the 500 characters of a path text.
TEST(CacheRules, PathsThatFit) {
    // Each row gives the length of the folder and of the name in characters, and whether the cache
    // can take the pair.
    struct {
        int folder, name;
        bool fits;
    } cases[] = {
        {40, 12, true}, {40, 250, true}, {40, 251, false}, {239, 250, true}, {240, 250, false}, {489, 0, true}, {300, 200, false},
    };
    // The rows put the limit at a name of 250 characters, five under one component, and at a
    // folder plus name of 489: 239 + 250 fits, 240 + 250 fails, while 489 + 0 still fits.
    for (auto& c : cases) EXPECT_EQ(cachePathFits(c.folder, c.name), c.fits) << c.folder << " + " << c.name;
}

// The decision a refresh takes from the two listings alone, on a matrix of files. "open" means
// the file is left to the copy engine, which opens both sides and copies when they differ.
TEST(CacheRules, CurrentByListing) {
    using facts = _folderLister::listedFacts;
    // A fixed time for the call, so the rows can lie at exact distances from it.
    const int64_t now = 1765000000;
    const int64_t old = now - 86400;
    const uint32_t plain = 0x20; // archive, as a copied file shows
    // The fields are presence, attributes, size and time; this is the plain file that most rows
    // compare against, or change one field of.
    const facts share{true, plain, 4096, old};
    struct row {
        const char* what;
        facts source, local;
        bool current;
    };
    // Only size, time, presence and the folder and link bits count: other attribute bits may
    // differ. An empty file, a missing time, or a time less than 600 before the call is never
    // current: now - 600 is settled, now - 599 is not.
    const std::vector<row> rows = {
        {"same", share, share, true},
        {"same, other plain attributes", share, facts{true, 0x1 | 0x80, 4096, old}, true},
        {"newer on the share", facts{true, plain, 4096, old + 1}, share, false},
        {"older on the share", facts{true, plain, 4096, old - 1}, share, false},
        {"bigger on the share", facts{true, plain, 4097, old}, share, false},
        {"smaller on the share", facts{true, plain, 4095, old}, share, false},
        {"missing locally", share, facts{}, false},
        {"missing on the share", facts{}, share, false},
        {"a folder where the local file was", share, facts{true, _folderLister::listedFolder, 0, old}, false},
        {"a folder where the share's file was", facts{true, _folderLister::listedFolder, 0, old}, share, false},
        {"a link in the cache", share, facts{true, plain | _folderLister::listedLink, 4096, old}, false},
        {"a link on the share", facts{true, plain | _folderLister::listedLink, 4096, old}, share, false},
        {"an empty source", facts{true, plain, 0, old}, facts{true, plain, 0, old}, false},
        {"a source without a time", facts{true, plain, 4096, 0}, facts{true, plain, 4096, 0}, false},
        {"settled exactly", facts{true, plain, 4096, now - 600}, facts{true, plain, 4096, now - 600}, true},
        {"a recent time on both sides", facts{true, plain, 4096, now - 599}, facts{true, plain, 4096, now - 599}, false},
        {"written just now", facts{true, plain, 4096, now}, facts{true, plain, 4096, now}, false},
        {"a future time on both sides", facts{true, plain, 4096, now + 3600}, facts{true, plain, 4096, now + 3600}, false},
        {"a recent share, an old cache", facts{true, plain, 4096, now - 10}, share, false},
    };
    // The call gets its time as an argument, so a row's result does not depend on when the test
    // runs.
    for (const row& r : rows) EXPECT_EQ(currentByListing(r.source, r.local, now), r.current) << r.what;
}

} // namespace
} // namespace kx
