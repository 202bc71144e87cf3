// The farm share: reading the mount table, the mount call the configuration asks for, and the
// service that starts nothing until its share is mounted, against a scripted mount system.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fake_mount_system.h"
#include "fake_processes.h"
#include "base/platform_rules.h"
#include "report/status_file.h"
#include "service/share_mount.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

const std::string& rootLine = rootMountLine;
const std::string cifsLine =
    "90 21 0:52 / /mnt/KXNetShare rw,relatime shared:70 - cifs //fileserver/kx rw,vers=3.1.1,username=render,password=hidden\n";

TEST(MountTable, FieldsAreReadAroundTheOptionalOnesAndUnescaped) {
    const std::string text = rootLine +
                             "91 21 0:53 /export /mnt/render\\040farm rw master:3 propagate_from:2 - nfs4 nas:/export/kx rw\n"
                             "92 21 0:54 / /mnt/short rw\n"         // no separator: not a mount line
                             "93 21 0:55 / /mnt/tail rw - tmpfs\n"; // no source: not a mount line
    std::vector<mountEntry> entries = parseMountInfo(text);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[1].root, "/export");
    EXPECT_EQ(entries[1].mountPoint, "/mnt/render farm");
    EXPECT_EQ(entries[1].fsType, "nfs4");
    EXPECT_EQ(entries[1].source, "nas:/export/kx");
}

TEST(MountTable, TheFolderMustHoldThatShareOnTop) {
    struct row {
        const char* what;
        std::string table;
        const char* share;
        const char* folder;
        bool mounted;
    };
    const std::vector<row> rows = {
        {"cifs share on the folder", rootLine + cifsLine, "//fileserver/kx", "/mnt/KXNetShare", true},
        {"trailing slashes", rootLine + cifsLine, "//fileserver/kx/", "/mnt/KXNetShare/", true},
        {"nothing mounted there", rootLine, "//fileserver/kx", "/mnt/KXNetShare", false},
        {"another share there", rootLine + cifsLine, "//fileserver/other", "/mnt/KXNetShare", false},
        {"a folder of which it is a prefix", rootLine + cifsLine, "//fileserver/kx", "/mnt/KXNet", false},
        {"a folder below the mount point", rootLine + cifsLine, "//fileserver/kx", "/mnt/KXNetShare/bin", false},
        {"another mount on top", rootLine + cifsLine + "95 90 0:60 / /mnt/KXNetShare rw - tmpfs tmpfs rw\n", "//fileserver/kx",
         "/mnt/KXNetShare", false},
        {"nfs", rootLine + "96 21 0:61 / /mnt/kx rw - nfs nas:/export/kx rw\n", "nas:/export/kx", "/mnt/kx", true},
        {"a blank in the folder", rootLine + "97 21 0:62 / /mnt/render\\040farm rw - cifs //fs/kx rw\n", "//fs/kx", "/mnt/render farm", true},
        {"empty table", "", "//fs/kx", "/mnt/kx", false},
    };
    for (const row& r : rows) EXPECT_EQ(isMountOf(r.table, r.share, r.folder), r.mounted) << r.what;
}

TEST(MountCall, TypeOptionsAndExecFromTheConfiguration) {
    struct row {
        uint8_t type;
        const char* flags;
        bool execute;
        std::vector<std::string> arguments; // empty: refused
        std::string credentials = "";
    };
    const std::vector<row> rows = {
        {0, "", true, {"-t", "cifs", "-o", "exec", "//fs/kx", "/mnt/KXNetShare"}},
        {0, "credentials=/etc/kx.cred,vers=3.0", false,
         {"-t", "cifs", "-o", "credentials=/etc/kx.cred,vers=3.0,noexec", "//fs/kx", "/mnt/KXNetShare"}},
        {1, "ro", true, {"-t", "nfs", "-o", "ro,exec", "//fs/kx", "/mnt/KXNetShare"}},
        {2, "", true, {}},
        // A password leaves the command line for a credentials file; a doubled comma is a comma of its value.
        {0, "username=render,password=Top,,Secret7,vers=3.0", true,
         {"-t", "cifs", "-o", "username=render,vers=3.0,exec", "//fs/kx", "/mnt/KXNetShare"}, "password=Top,Secret7\n"},
        {0, "PASS=x1,uid=render", true, {"-t", "cifs", "-o", "uid=render,exec", "//fs/kx", "/mnt/KXNetShare"}, "password=x1\n"},
        {0, "passwd=x,domain=a,,b", true, {"-t", "cifs", "-o", "passwd=x,domain=a,,b,exec", "//fs/kx", "/mnt/KXNetShare"}},
    };
    for (const row& r : rows) {
        auto cfg = std::make_unique<_autostartCfg>();
        cfg->linuxKXMountFileserverShare.assign("//fs/kx");
        cfg->linuxKXMountType = r.type;
        cfg->linuxKXMountFlags.assign(r.flags);
        cfg->linuxKXMountExecute = r.execute;
        std::vector<std::string> arguments;
        std::string reason, credentials;
        EXPECT_EQ(mountArguments(*cfg, arguments, credentials, reason), !r.arguments.empty()) << int(r.type);
        EXPECT_EQ(arguments, r.arguments) << int(r.type);
        EXPECT_EQ(credentials, r.credentials) << r.flags;
        if (r.arguments.empty()) {
            EXPECT_EQ(reason, "linuxKXMountType=2 names no mount type (0 cifs, 1 nfs)");
        }
    }
}

const char* const shareCfg = "loginUser=render\r\n"
                             "loginPassword=secret\r\n"
                             "changeUser=0\r\n"
                             "writeLogFile=1\r\n"
                             "linuxKXMountFlags=username=render,password=TopSecret7\r\n"
                             "Executable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n";

struct shareRun {
    explicit shareRun(const char* folder) : f(folder) {
        f.writeCfg(shareCfg);
        f.service->consoleMode = true;
        f.service->notAsService = true;
        machine.add(1, 0, u"init"); // a machine whose process list can be read; the client is not in it
    }
    // Reads the configuration, then sets the share as the Linux rules derive it (slashes kept),
    // whatever the build's own path rules make of it.
    bool init() {
        if (!f.service->init()) return false;
        f.service->cfg.linuxKXMountFileserverShare.assign("//fileserver/kx");
        f.service->cfg.linuxKXMountLocalFolder.assign("/mnt/kxfarm");
        return true;
    }
    serviceFixture f;
    fakeProcesses machine; // nothing runs: every first look misses the client
    fakeMountSystem mounts;
};

const char* const starting = "not found. Starting it...";

TEST(ShareMount, AMountedShareIsLeftAloneAndTheProgramsStart) {
    shareRun run("share_mounted");
    run.mounts.table += "90 21 0:52 / /mnt/kxfarm rw - cifs //fileserver/kx rw\n";
    ASSERT_TRUE(run.init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    EXPECT_TRUE(run.mounts.calls.empty());
    EXPECT_TRUE(run.mounts.folders.empty());
    EXPECT_EQ(occurrences(run.f.mainLog(), starting), 1);
}

TEST(ShareMount, AnUnmountedShareIsMountedBeforeTheFirstStart) {
    shareRun run("share_mount");
    ASSERT_TRUE(run.init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    ASSERT_EQ(run.mounts.calls.size(), 1u);
    EXPECT_EQ(run.mounts.calls[0], (std::vector<std::string>{"-t", "cifs", "-o",
                                                              "credentials=/run/kxAutostartservice/share-1,username=render,exec",
                                                              "//fileserver/kx", "/mnt/kxfarm"}));
    EXPECT_EQ(run.mounts.timeouts[0], mountTimeoutMs);
    EXPECT_EQ(run.mounts.folders, (std::vector<std::string>{"/mnt/kxfarm"}));
    std::string log = run.f.mainLog();
    std::size_t mounted = log.find("The farm share is mounted: ");
    ASSERT_NE(mounted, std::string::npos);
    EXPECT_GT(log.find(starting), mounted);
}

TEST(ShareMount, FailuresStartNothingAndAreTriedAgainEachCycle) {
    struct row {
        const char* what;
        void (*script)(fakeMountSystem&);
        const char* reason;
        std::size_t credentialsFiles; // written for the three tries
    };
    const row rows[] = {
        {"mount fails", [](fakeMountSystem& m) { m.mountResult = "mount exited with 32"; }, "mount exited with 32", 3},
        {"mount times out", [](fakeMountSystem& m) { m.mountResult = "mount killed after 60 s"; }, "mount killed after 60 s", 3},
        {"folder cannot be made", [](fakeMountSystem& m) { m.folderCreatable = false; }, "cannot create /mnt/kxfarm: Permission denied", 0},
        {"mount ends but nothing is mounted", [](fakeMountSystem& m) { m.mountWorks = false; },
         "mount ended, but the folder is no mount point of the share", 3},
        {"mount table unreadable", [](fakeMountSystem& m) { m.tableReadable = false; }, "cannot read /proc/self/mountinfo", 3},
    };
    for (const row& r : rows) {
        shareRun run("share_failing");
        r.script(run.mounts);
        ASSERT_TRUE(run.init()) << r.what;
        ASSERT_TRUE(run.f.service->executeFirstGlobal()) << r.what;
        ASSERT_TRUE(run.f.service->executeLoopGlobal()) << r.what;
        ASSERT_TRUE(run.f.service->executeLoopGlobal()) << r.what;
        std::string errors = run.f.errorLog();
        EXPECT_EQ(occurrences(errors, "Unable to mount the farm share; nothing is started until it is mounted:  //fileserver/kx " +
                                    std::string(r.reason)),
                  3)
            << r.what << "\n" << errors;
        EXPECT_EQ(occurrences(run.f.mainLog(), starting), 0) << r.what;
        EXPECT_EQ(occurrences(run.f.mainLog(), "not found. Re-Starting"), 0) << r.what;
        // A failed mount leaves no password behind in /run either: every credentials file goes.
        ASSERT_EQ(run.mounts.credentials.size(), r.credentialsFiles) << r.what;
        std::vector<std::string> written;
        for (std::size_t i = 1; i <= r.credentialsFiles; ++i) written.push_back("/run/kxAutostartservice/share-" + std::to_string(i));
        EXPECT_EQ(run.mounts.removed, written) << r.what;
    }
}

TEST(ShareMount, TheFirstCycleThatMountsItRunsTheFirstExecution) {
    shareRun run("share_late");
    run.mounts.mountResult = "mount exited with 32";
    ASSERT_TRUE(run.init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    run.mounts.mountResult.clear();
    ASSERT_TRUE(run.f.service->executeLoopGlobal());
    std::string log = run.f.mainLog();
    EXPECT_EQ(occurrences(log, starting), 1);
    EXPECT_EQ(occurrences(run.f.errorLog(), "Re-Starting"), 0); // a first start, not a restart after a crash
    // The next cycle is an ordinary one: the share is seen, nothing is mounted again. (The client
    // the launcher could not start is then missing, which ends a console run; that is not the
    // share's business.)
    run.f.service->executeLoopGlobal();
    EXPECT_EQ(run.mounts.calls.size(), 2u);
}

// A share that goes away after the first execution: the status says the service waits for it
// (nothing is looked after meanwhile), not that it runs, until a cycle mounts it again.
TEST(ShareMount, AShareLostAfterTheFirstExecutionIsShownInTheStatus) {
    shareRun run("share_lost");
    const std::string mounted = "90 21 0:52 / /mnt/kxfarm rw - cifs //fileserver/kx rw\n";
    run.mounts.table += mounted;
    ASSERT_TRUE(run.init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    const std::string statusFile = run.f.path("kxAutostartservice.status");
    struct {
        const char* what;
        bool shareThere;
        const char* state;
    } cycles[] = {
        {"the first execution", true, "running"},
        {"the share is gone and cannot be mounted", false, "waiting for the farm share"},
        {"still gone", false, "waiting for the farm share"},
        {"mounted again", true, "running"},
    };
    for (std::size_t i = 0; i < std::size(cycles); ++i) {
        const auto& c = cycles[i];
        SCOPED_TRACE(c.what);
        if (i > 0) {
            run.mounts.table = rootLine;
            run.mounts.mountResult = c.shareThere ? "" : "mount exited with 32";
            run.f.clock.advance(30000);
            run.f.service->executeLoopGlobal();
        }
        statusRecord status;
        ASSERT_TRUE(parseStatus(readFile(statusFile), status));
        EXPECT_EQ(status.written, run.f.clock.wallSeconds());
        EXPECT_EQ(status.state, c.state);
    }
}

TEST(ShareMount, TheOptionsAreNeverLogged) {
    shareRun run("share_secret");
    run.mounts.mountResult = "mount exited with 32";
    ASSERT_TRUE(run.init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    run.mounts.mountResult.clear();
    ASSERT_TRUE(run.f.service->executeLoopGlobal());
    for (const std::string& text : {run.f.mainLog(), run.f.errorLog(), run.f.console}) {
        EXPECT_EQ(text.find("TopSecret7"), std::string::npos);
        EXPECT_EQ(text.find("username=render"), std::string::npos);
    }
}

// The password reaches mount through a file of its own, named on the command line instead of
// the password, and deleted after the mount; a file that cannot be written mounts nothing.
TEST(ShareMount, ThePasswordGoesThroughACredentialsFileOnly) {
    shareRun run("share_credentials");
    ASSERT_TRUE(run.init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    ASSERT_EQ(run.mounts.calls.size(), 1u);
    const std::vector<std::string>& call = run.mounts.calls[0];
    EXPECT_EQ(call[3], "credentials=/run/kxAutostartservice/share-1,username=render,exec");
    for (const std::string& argument : call) EXPECT_EQ(argument.find("TopSecret7"), std::string::npos) << argument;
    EXPECT_EQ(run.mounts.credentials, std::vector<std::string>{"password=TopSecret7\n"});
    EXPECT_EQ(run.mounts.removed, std::vector<std::string>{"/run/kxAutostartservice/share-1"});


    shareRun unwritable("share_credentials_unwritable");
    unwritable.mounts.credentialsWritable = false;
    ASSERT_TRUE(unwritable.init());
    ASSERT_TRUE(unwritable.f.service->executeFirstGlobal());
    EXPECT_TRUE(unwritable.mounts.calls.empty()) << "mounted without its credentials";
    EXPECT_NE(unwritable.f.errorLog().find("Read-only file system"), std::string::npos) << unwritable.f.errorLog();
}

// /proc without hidepid: one warning at the start.
TEST(ShareMount, ProcWithoutHidepidIsNamed) {
    const std::string proc = "22 1 0:21 / /proc rw,nosuid - proc proc ";
    const std::pair<std::string, bool> rows[] = {
        {proc + "rw\n", true},
        {proc + "rw,hidepid=2\n", false},
        {proc + "rw,hidepid=invisible\n", false},
        {proc + "rw,hidepid=0\n", true},
        {proc + "rw,hidepid=off,gid=4\n", true},
        {std::string(rootLine), false}, // no /proc listed: nothing known
    };
    for (const auto& [table, shown] : rows) EXPECT_EQ(procShowsEveryProcess(table), shown) << table;

    shareRun run("share_hidepid");
    ASSERT_TRUE(run.init());
    for (const auto& [options, named] : {std::pair<const char*, bool>{"rw", true}, {"rw,hidepid=2", false}}) {
        writeFile(run.f.path("kxAutostartservice_Errors.log"), "");
        run.mounts.table = std::string(rootLine) + proc + options + "\n";
        {
            // The Windows service has no /proc to judge.
            run.f.service->warnAboutProcVisibility();
            EXPECT_EQ(occurrences(run.f.errorLog(), "/proc is mounted without hidepid"), 0) << options;
        }
        targetSystemScope rules(targetSystem::linuxSystem);
        run.f.service->warnAboutProcVisibility();
        EXPECT_EQ(occurrences(run.f.errorLog(), "/proc is mounted without hidepid: every local user can read"), named ? 1 : 0)
            << options;
    }
}

TEST(ShareMount, WithoutAShareNothingIsMounted) {
    shareRun run("share_none");
    run.f.writeCfg(minimalCfg);
    ASSERT_TRUE(run.f.service->init());
    ASSERT_TRUE(run.f.service->executeFirstGlobal());
    EXPECT_TRUE(run.mounts.calls.empty());
    EXPECT_TRUE(run.mounts.folders.empty());
}

// The daemon's run: a mount that failed at the first execution is tried again after the cycle's
// wait, not at once by the first cycle, so each failure is one mount and one error line.
TEST(ShareMount, AFailedMountIsOneLineAndTriedAgainACycleLater) {
    shareRun run("share_failing_run");
    run.mounts.mountResult = "mount exited with 32";
    bool stopRequested = false;
    run.f.clock.eventSignalled = [&](void*) { return std::exchange(stopRequested, false); };
    stopEvent = &stopRequested;
    run.f.service->consoleMode = false;
    run.f.service->notAsService = false;
    run.f.writeCfg(std::string(shareCfg) + "linuxKXMountFileserverShare=//fileserver/kx\r\n");
    run.f.clock.at(45000, [&] { stopRequested = true; });
    EXPECT_TRUE(run.f.service->loopExecute());
    stopEvent = nullptr;
    EXPECT_EQ(run.mounts.calls.size(), 2u) << "at the first execution and 30 s later";
    EXPECT_EQ(occurrences(run.f.errorLog(), "Unable to mount the farm share"), 2) << run.f.errorLog();
}

} // namespace
} // namespace kx::test
