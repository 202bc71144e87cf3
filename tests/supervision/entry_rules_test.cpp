/*
 * Checks the path rules for watched entries under each target system, which `targetSystemScope`
 * switches case by case. It covers the image name taken from the last path component and cut to 25
 * characters, and whether that name marks the farm server. It also covers the three commander
 * paths in the order they are tried, and the share path and local cache folder a program is copied
 * into.
 */
#include "supervision/entry_rules.h"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "base/platform_rules.h"

namespace kx {
namespace {

// On Windows the cases accept any name that starts with kxServer, in any case, so
// `KXSERVER_backup.exe` counts and `kxServ.exe` does not. A path ending in a backslash gives an
// empty name, which is not the server.
TEST(EntryRules, ImageNameAndServerFlag) {
    // path, system, image name, farm server
    const std::tuple<const char*, targetSystem, const char*, bool> cases[] = {
        {"C:\\Farm\\bin\\win64\\kxServer.exe", targetSystem::windowsSystem, "kxServer.exe", true},
        {"C:\\Farm\\bin\\win64\\KXSERVER_backup.exe", targetSystem::windowsSystem, "KXSERVER_backup.exe", true},
        {"C:\\Farm\\bin\\win64\\kxClient.exe", targetSystem::windowsSystem, "kxClient.exe", false},
        {"C:\\Farm\\bin\\win64\\kxServ.exe", targetSystem::windowsSystem, "kxServ.exe", false},
        {"C:\\Farm\\bin\\win64\\", targetSystem::windowsSystem, "", false},
        {"/farm/bin/lx64/kxServer", targetSystem::linuxSystem, "kxServer", true},
        {"/farm/bin/lx64/KXSERVER", targetSystem::linuxSystem, "KXSERVER", false}, // Linux names are exact
        {"C:\\Farm\\bin\\win64\\averyveryverylongprogramname.exe", targetSystem::windowsSystem, "averyveryverylongprogramn", false},
    };
    for (const auto& [path, system, image, server] : cases) {
        // The scope holds the chosen rules only for this iteration, so every case sets its own
        // system before any path is read.
        targetSystemScope rules(system);
        str25 name = imageNameOf(str500(path));
        EXPECT_STREQ(name.c_str(), image) << path;
        EXPECT_EQ(isFarmServerImage(name), server) << path;
    }
}

// Candidate 0 is the commander in the given folder. Candidate 1 is in that folder's lc64 or lc32
// cache, picked by the program's win64, win32 or lx64 folder. Candidate 2 is beside the program,
// with .exe only on Windows.
TEST(EntryRules, CommanderCandidatesInTheOrderTheyAreTried) {
    // program path, kind, system, the three candidates
    const std::tuple<const char*, const char*, targetSystem, const char*, const char*, const char*> cases[] = {
        {"X:\\farm\\bin\\win64\\kxServer.exe", "Server", targetSystem::windowsSystem, "C:\\kx\\kxServercommander.exe",
         "C:\\kx\\lc64\\kxServercommander.exe", "X:\\farm\\bin\\win64\\kxServercommander.exe"},
        {"X:\\farm\\bin\\win32\\kxClient.exe", "Client", targetSystem::windowsSystem, "C:\\kx\\kxClientcommander.exe",
         "C:\\kx\\lc32\\kxClientcommander.exe", "X:\\farm\\bin\\win32\\kxClientcommander.exe"},
        {"/farm/bin/lx64/kxClient", "Client", targetSystem::linuxSystem, "/opt/kx/kxClientcommander",
         "/opt/kx/lc64/kxClientcommander", "/farm/bin/lx64/kxClientcommander"},
    };
    for (const auto& [program, kind, system, first, second, third] : cases) {
        targetSystemScope rules(system);
        // Both folders end in their separator, since the expected candidates show the commander
        // name appended with none added.
        const str500 folder(system == targetSystem::linuxSystem ? "/opt/kx/" : "C:\\kx\\");
        EXPECT_STREQ(commanderCandidate(0, folder, str500(program), kind).c_str(), first);
        EXPECT_STREQ(commanderCandidate(1, folder, str500(program), kind).c_str(), second);
        EXPECT_STREQ(commanderCandidate(2, folder, str500(program), kind).c_str(), third);
        // The Linux daemon has no cache: its folder is never looked at.
        EXPECT_TRUE(commanderCandidateUsed(0));
        // Only candidate 1 depends on the system; it is used on Windows alone.
        EXPECT_EQ(commanderCandidateUsed(1), system == targetSystem::windowsSystem) << program;
        EXPECT_TRUE(commanderCandidateUsed(2));
    }
}

// The share path turns a `win(64bit)` folder into `win64`. The cache follows the bitness folder,
// not the program name, so `kxClient64.exe` in win32 goes to lc32.
TEST(EntryRules, TheCacheAProgramIsCopiedInto) {
    // configured path, path on the share, cache folder in "C:\kx\"
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"X:\\farm\\bin\\win64\\kxClient.exe", "X:\\farm\\bin\\win64\\kxClient.exe", "C:\\kx\\lc64\\"},
        {"X:\\farm\\bin\\win(64bit)\\kxClient.exe", "X:\\farm\\bin\\win64\\kxClient.exe", "C:\\kx\\lc64\\"},
        {"X:\\farm\\bin\\win32\\kxClient64.exe", "X:\\farm\\bin\\win32\\kxClient64.exe", "C:\\kx\\lc32\\"}, // the folder decides
    };
    for (const auto& [configured, share, cache] : cases) {
        str500 network = networkPathOf(str500(configured));
        EXPECT_STREQ(network.c_str(), share);
        // The cache folder is built from the share path, not the configured one, and ends in a
        // backslash.
        EXPECT_STREQ(localCacheFolderOf("C:\\kx\\", network).c_str(), cache) << configured;
    }
}

} // namespace
} // namespace kx
