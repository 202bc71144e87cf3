// The rules of the Linux daemon beside those of the Windows service: the same configuration
// gives each its own paths, program names and lookups, and choosing one never changes the other.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/platform_rules.h"
#include "config/derived_cfg.h"
#include "fake_processes.h"
#include "supervision/launch.h"
#include "supervision/process_table.h"

namespace kx {
namespace {

// The values of the first program block and of the mount keys, copied into std::string once
// derivation is done, so one result can be compared for each target system.
struct derived {
    bool ok = false;
    std::string executable, localData, threads, mountFolder, share;
    bool localCopy = false, refused = false;
    std::vector<std::string> arguments;
};

// Derives under the given system's rules, which hold only until the scope ends. It resets a fresh
// configuration on the heap, feeds it every line and runs deriveCfg with false. The fields are
// read whether or not derivation succeeded.
derived deriveUnder(targetSystem system, const std::vector<std::string>& lines) {
    targetSystemScope rules(system);
    auto cfg = std::make_unique<_autostartCfg>();
    resetCfg(*cfg);
    // Each line is passed on as a copy of its own, so the vector stays as given.
    for (std::string line : lines) parseCfgLine(*cfg, line);
    str250 errorText;
    derived d;
    d.ok = deriveCfg(*cfg, false, errorText);
    const programCfg& block = cfg->programs[0];
    d.executable = block.Executable.c_str();
    d.localData = block.LocalDataFolder.c_str();
    d.threads = block.ThreadToCheckPath.c_str();
    d.mountFolder = cfg->linuxKXMountLocalFolder.c_str();
    d.share = cfg->linuxKXMountFileserverShare.c_str();
    d.localCopy = block.localCopy;
    d.refused = cfg->localCopyRefused;
    // Parameters are flattened into name, value pairs; a parameter without a value adds an empty
    // string, as "-Service" does below.
    for (uint32_t i = 0; i < block.paramCount; ++i) {
        d.arguments.emplace_back(block.params[i].name.c_str());
        d.arguments.emplace_back(block.params[i].value.c_str());
    }
    return d;
}

// The executable is written with a leading "debug" folder, lx64 and no extension, and the data
// folders end in "/". The tests below expect the prefix removed on both systems and the trailing
// separators dropped.
const std::vector<std::string> farmFile = {
    "Executable=debug/farm/bin/lx64/kxClient",
    "LocalDataFolder=/var/lib/farm/",
    "ThreadToCheckPath=/var/lib/farm/threads/",
    "linuxKXMountFileserverShare=//fileserver/farm",
    "linuxKXMountLocalFolder=/mnt/farm",
    "changeUser=0",
};

TEST(LinuxRules, DerivationKeepsSlashesAddsNoExeAndRewritesNoFolder) {
    derived onLinux = deriveUnder(targetSystem::linuxSystem, farmFile);
    ASSERT_TRUE(onLinux.ok);
    EXPECT_EQ(onLinux.executable, "/farm/bin/lx64/kxClient");
    EXPECT_EQ(onLinux.localData, "/var/lib/farm");
    EXPECT_EQ(onLinux.threads, "/var/lib/farm/threads");
    EXPECT_EQ(onLinux.share, "//fileserver/farm");
    EXPECT_EQ(onLinux.mountFolder, "/mnt/farm");

    // The same lines under the Windows rules: every "/" becomes "\", lx64 becomes win64 and ".exe"
    // is appended. The share "//fileserver/farm" becomes "\\fileserver\farm". The mount folder is
    // not compared here.
    derived windows = deriveUnder(targetSystem::windowsSystem, farmFile);
    ASSERT_TRUE(windows.ok);
    EXPECT_EQ(windows.executable, "\\farm\\bin\\win64\\kxClient.exe");
    EXPECT_EQ(windows.localData, "\\var\\lib\\farm");
    EXPECT_EQ(windows.threads, "\\var\\lib\\farm\\threads");
    EXPECT_EQ(windows.share, "\\\\fileserver\\farm");
}

TEST(LinuxRules, LocalCopyIsOffAndItsParameterNeverDerived) {
    derived onLinux = deriveUnder(targetSystem::linuxSystem, farmFile);
    EXPECT_FALSE(onLinux.localCopy);
    // On Linux these lines give no local copy and set localCopyRefused. The argument list carries
    // "-LocalDataFolder" and no "-kxRoot".
    EXPECT_TRUE(onLinux.refused);
    EXPECT_EQ(onLinux.arguments, (std::vector<std::string>{"-Service", "", "-LocalDataFolder", "/var/lib/farm",
                                                          "-ThreadCheckFolderPD", "/var/lib/farm/threads"}));

    std::vector<std::string> noCopy = farmFile;
    noCopy.push_back("NoLocalCopy=1");
    // Saying NoLocalCopy=1 explicitly leaves nothing to refuse, so the flag stays clear.
    EXPECT_FALSE(deriveUnder(targetSystem::linuxSystem, noCopy).refused);

    // The Windows derivation still makes the copy and hands the farm root over.
    derived windows = deriveUnder(targetSystem::windowsSystem, farmFile);
    EXPECT_TRUE(windows.localCopy);
    EXPECT_FALSE(windows.refused);
    EXPECT_EQ(windows.arguments[2], "-kxRoot");
}

// As the table expects, the root is what remains after dropping the last three components of the
// executable's path: the file name and two folders. When there are no more folders, the root is
// empty, as for "/a/b".
TEST(LinuxRules, FarmRootAndPathArithmetic) {
    targetSystemScope rules(targetSystem::linuxSystem);
    struct {
        const char* executable;
        const char* root;
    } roots[] = {
        {"/farm/bin/lx64/kxClient", "/farm"},
        {"/farm/BIN/a/b/kxClient", "/farm/BIN"}, // no "/bin/": three folders up
        {"/a/b/c/d", "/a"},
        {"/a/b", ""},
    };
    for (auto& r : roots) {
        programCfg block{};
        block.Executable.assign(r.executable);
        EXPECT_STREQ(farmRoot(block).c_str(), r.root) << r.executable;
    }
    struct {
        const char* path;
        const char* folder;
        const char* name;
    } paths[] = {
        {"/a/b/kxClient", "/a/b/", "kxClient"}, {"/a/b/", "/a/", ""},      {"/a", "/", "a"},
        {"/", "", ""},                          {"kxClient", "", "kxClient"}, {"/a/b\\c", "/a/", "b\\c"},
    };
    // Expected results: folderOf keeps the trailing separator and treats a trailing "/" as ending
    // the last folder, so "/a/b/" gives "/a/" with an empty name. A backslash is an ordinary
    // character under the Linux rules, as "/a/b\c" shows.
    for (auto& p : paths) {
        EXPECT_STREQ(folderOf(str500(p.path)).c_str(), p.folder) << p.path;
        EXPECT_STREQ(fileNameOf(p.path).c_str(), p.name) << p.path;
    }
}

TEST(LinuxRules, ProcessNamesCompareExactlyWithoutExtension) {
    test::fakeProcesses machine;
    machine.add(1, 0, u"systemd");
    machine.add(200, 1, u"kxClientcommander");
    machine.add(201, 1, u"kxClient");
    {
        targetSystemScope rules(targetSystem::linuxSystem);
        _processTable table;
        struct {
            const char* name;
            bool found;
        } cases[] = {
            {"kxClientcommander", true}, {"kxClient", true},      {"kxclient", false},
            {"KXCLIENT", false},         {"kxClient.exe", false}, {"kxServer", false},
        };
        // Names match exactly: different case, an ".exe" suffix and a name that only begins with
        // the searched one are all misses. That is why "kxClient" counts once although
        // "kxClientcommander" also runs.
        for (auto& c : cases) EXPECT_EQ(table.findProcess(str25(c.name), true), c.found) << c.name;
        EXPECT_EQ(table.countProcesses(str25("kxClient")), 1);
    }
    // The same listing under the Windows rules: case ignored, ".EXE" completed.
    machine.list.clear();
    machine.add(201, 1, u"kxClient.exe");
    // A new table built after the Linux scope has ended; the listing now holds "kxClient.exe".
    _processTable table;
    EXPECT_TRUE(table.findProcess(str25("kxclient"), true));
}

TEST(LinuxRules, UMaskDigitsAreOctalDigits) {
    struct {
        uint32_t configured;
        bool ok;
        uint32_t bits;
    } cases[] = {{22, true, 022}, {2, true, 02}, {0, true, 0}, {77, true, 077}, {777, true, 0777},
                 {27, true, 027}, {8, false, 0}, {29, false, 0}, {1000, false, 0}};
    for (auto& c : cases) {
        // The value is preset to 12345 so that each accepted case proves the function wrote the
        // result.
        uint32_t bits = 12345;
        // Configured digits are read as octal: 22 gives 022 (18) and 777 gives 0777 (511). A digit
        // 8 or 9, as in 8 or 29, or a value above 777, as 1000, is refused.
        EXPECT_EQ(umaskFromDigits(c.configured, bits), c.ok) << c.configured;
        if (c.ok) {
            EXPECT_EQ(bits, c.bits) << c.configured;
        }
    }
}

// The Linux daemon refuses the file when it cannot use its own keys, with the words kxcfg check
// reports; the Windows service stores them only.
TEST(LinuxRules, UnusableLinuxKeysAreRefusedOnLinuxOnly) {
    // Each case's lines are appended to farmFile. The Windows derivation must accept every one of
    // them. Under the Linux rules, an accepted file leaves the error text empty, and a refused one
    // gives exactly the reason shown, with its leading blank. "linuxUMask=028" is reported as 28,
    // the value as parsed.
    struct {
        std::vector<std::string> lines;
        const char* reason; // nullptr: usable
    } cases[] = {
        {{"linuxKXMountType=0"}, nullptr},
        {{"linuxKXMountType=1"}, nullptr},
        {{"linuxKXMountType=2"}, " linuxKXMountType=2 names no mount type (0 cifs, 1 nfs)"},
        {{"linuxUMask=22"}, nullptr},
        {{"linuxUMask=777"}, nullptr},
        {{"linuxUMask=0"}, nullptr},
        {{"linuxUMask=028"}, " linuxUMask=28 is no file mask: each digit 0 to 7, at most 777"},
        {{"linuxUMask=778"}, " linuxUMask=778 is no file mask: each digit 0 to 7, at most 777"},
        {{"linuxUMask=1000"}, " linuxUMask=1000 is no file mask: each digit 0 to 7, at most 777"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = farmFile;
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_TRUE(deriveUnder(targetSystem::windowsSystem, lines).ok) << c.lines[0];
        targetSystemScope rules(targetSystem::linuxSystem);
        auto cfg = std::make_unique<_autostartCfg>();
        resetCfg(*cfg);
        for (std::string line : lines) parseCfgLine(*cfg, line);
        str250 errorText;
        EXPECT_EQ(deriveCfg(*cfg, false, errorText), c.reason == nullptr) << c.lines[0];
        EXPECT_STREQ(errorText.c_str(), c.reason ? c.reason : "") << c.lines[0];
    }
    // Without a share the mount type is never used.
    std::vector<std::string> noShare = {"Executable=debug/farm/bin/lx64/kxClient", "linuxKXMountType=7"};
    // This file has no linuxKXMountFileserverShare, so mount type 7 passes under the Linux rules.
    EXPECT_TRUE(deriveUnder(targetSystem::linuxSystem, noShare).ok);
}

} // namespace
} // namespace kx
