// The Linux daemon under systemd: the notify socket (a path and the abstract namespace), the
// environment it leaves to started programs, and a whole daemon run in virtual time whose stop
// request is a real SIGTERM, with the notify messages read back from a socket of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "base/event_posix.h"
#include "fake_mount_system.h"
#include "fake_processes.h"
#include "service/daemon_notify.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

// A datagram socket bound where the test says, as systemd's own listens.
class notifyListener {
public:
    explicit notifyListener(const std::string& name) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t length;
        if (name[0] == '@') {
            std::memcpy(address.sun_path + 1, name.c_str() + 1, name.size() - 1);
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        } else {
            unlink(name.c_str());
            std::memcpy(address.sun_path, name.c_str(), name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        }
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        path = name;
    }
    ~notifyListener() {
        close(fd);
        if (path[0] != '@') unlink(path.c_str());
    }
    // Every datagram that has arrived, in order (those taken by drain() before included).
    std::vector<std::string> received() {
        drain();
        std::vector<std::string> messages;
        messages.swap(taken);
        return messages;
    }
    // Takes what has arrived: a socket queues only a few datagrams before the sender's are dropped.
    void drain() {
        char buffer[4096];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) break;
            taken.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }
    // Drains every virtual second, as systemd reads its socket while the service runs.
    void drainEverySecond(virtualClock& clock) {
        clock.at(1000, [this, &clock] {
            drain();
            drainEverySecond(clock);
        });
    }
    std::vector<std::string> taken;
    int fd = -1;
    bool bound = false;
    std::string path;
};

std::string socketPath(const char* name) { return (std::filesystem::current_path() / name).string(); }

class DaemonNotify : public ::testing::Test {
protected:
    void TearDown() override {
        daemonNotifyStop();
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) unsetenv(name);
    }
};

TEST_F(DaemonNotify, PathAndAbstractSocketsGetEachMessageAsOneDatagram) {
    const std::string abstractName = "@kx-notify-test-" + std::to_string(getpid());
    for (const std::string& name : {socketPath("notify.sock"), abstractName}) {
        notifyListener listener(name);
        ASSERT_TRUE(listener.bound) << name;
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        ASSERT_TRUE(daemonNotifyStart()) << name;
        daemonReady();
        daemonStatus("Cycle 3:\n kxClient running\r");
        daemonStopping();
        EXPECT_EQ(listener.received(), (std::vector<std::string>{"READY=1", "STATUS=Cycle 3:  kxClient running ", "STOPPING=1"})) << name;
        daemonNotifyStop();
    }
}

TEST_F(DaemonNotify, TheEnvironmentIsTakenAwaySoStartedProgramsNeverSeeIt) {
    notifyListener listener(socketPath("notify.sock"));
    setenv("NOTIFY_SOCKET", listener.path.c_str(), 1);
    setenv("WATCHDOG_USEC", "120000000", 1);
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    ASSERT_TRUE(daemonNotifyStart());
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_PID"), nullptr);
    EXPECT_EQ(daemonWatchdogMs(), 120000u);
    daemonWatchdog();
    EXPECT_EQ(listener.received(), (std::vector<std::string>{"WATCHDOG=1"}));
}

TEST_F(DaemonNotify, WatchdogOnlyWhenItIsOurs) {
    notifyListener listener(socketPath("notify.sock"));
    struct row {
        const char* usec;
        const char* pid; // "self" for our own
        uint32_t expectedMs;
    };
    const row rows[] = {
        {"20000000", nullptr, 20000},
        {"20000000", "self", 20000},
        {"20000000", "1", 0},         // systemd watches another process
        {"0", nullptr, 0},
        {"20s", nullptr, 0},
        {"", nullptr, 0},
        {"999", nullptr, 1},          // below a millisecond still asks for keep-alives
    };
    for (const row& r : rows) {
        setenv("NOTIFY_SOCKET", listener.path.c_str(), 1);
        setenv("WATCHDOG_USEC", r.usec, 1);
        if (r.pid) setenv("WATCHDOG_PID", std::string(r.pid) == "self" ? std::to_string(getpid()).c_str() : r.pid, 1);
        else unsetenv("WATCHDOG_PID");
        daemonNotifyStart();
        EXPECT_EQ(daemonWatchdogMs(), r.expectedMs) << r.usec << " " << (r.pid ? r.pid : "-");
        daemonWatchdog();
        EXPECT_EQ(listener.received().size(), r.expectedMs ? 1u : 0u) << r.usec;
    }
}

TEST_F(DaemonNotify, NoSocketNoMessages) {
    for (const char* value : {"", "relative/notify.sock", "@"}) {
        setenv("NOTIFY_SOCKET", value, 1);
        EXPECT_FALSE(daemonNotifyStart()) << value;
        EXPECT_FALSE(daemonNotifyActive());
        EXPECT_FALSE(daemonNotify("READY=1"));
    }
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(daemonNotifyStart());
}

// The whole daemon in virtual time: the real Linux service system (signal handlers, stop pipe,
// notify socket, keep-alive clock), a configured client that runs already.
struct daemonRun {
    explicit daemonRun(const char* folder, const char* watchdogUsec, uint32_t tickStart = 3600000)
        : f(folder, 1765000000, tickStart), listener(socketPath("daemon_notify.sock")) {
        f.writeCfg(std::string(minimalCfg) + "writeLogFile=1\r\n");
        machine.add(500, 4, u"kxClient.exe");
        machine.add(501, 4, u"kxClient");
        setenv("NOTIFY_SOCKET", listener.path.c_str(), 1);
        if (watchdogUsec) setenv("WATCHDOG_USEC", watchdogUsec, 1);
        // The virtual clock's waits look at the real pipe the signal handler writes to.
        f.clock.eventSignalled = [](void* event) {
            return event && waitPosixEvent(*static_cast<posixEvent*>(event), 0) == posixWait::signalled;
        };
        listener.drainEverySecond(f.clock);
    }
    ~daemonRun() {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) unsetenv(name);
        f.clock.eventSignalled = nullptr;
    }
    serviceFixture f;
    fakeProcesses machine;
    notifyListener listener;
};

std::vector<std::string> withoutKeepAlives(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const std::string& m : messages)
        if (m != "WATCHDOG=1") out.push_back(m);
    return out;
}

TEST(Daemon, SigtermIsTheStopRequestAndSystemdHearsEachStepInOrder) {
    daemonRun run("daemon_sigterm", nullptr);
    ASSERT_TRUE(run.listener.bound);
    run.f.clock.at(70000, [] { raise(SIGTERM); });
    run.f.service->runAsService();

    // Acted on in the wait after the third cycle (at 70 s, while it waits up to 95 s): no fourth.
    EXPECT_NE(run.f.mainLog().find("loopExecute end"), std::string::npos);
    std::vector<std::string> messages = run.listener.received();
    const std::vector<std::string> expected = {
        "STATUS=Looking for another instance",
        "STATUS=Starting",
        "STATUS=Reading the configuration",
        "READY=1",
        "STATUS=Started: kxClient.exe running",
        "STATUS=Cycle 1: kxClient.exe running",
        "STATUS=Cycle 2: kxClient.exe running",
        "STATUS=Cycle 3: kxClient.exe running",
        "STOPPING=1",
        "STATUS=Stopping: shutting down the farm programs",
        "STATUS=Stopped",
    };
    EXPECT_EQ(messages, expected);
    // The handler is gone with the run: a SIGTERM now would end this test program.
    struct sigaction now;
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Daemon, SigintStopsItToo) {
    daemonRun run("daemon_sigint", nullptr);
    run.f.clock.at(10000, [] { raise(SIGINT); });
    run.f.service->runAsService();
    std::vector<std::string> messages = run.listener.received();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[messages.size() - 4], "STATUS=Cycle 1: kxClient.exe running");
    EXPECT_EQ(messages[messages.size() - 3], "STOPPING=1");
}

TEST(Daemon, WatchdogIsFedEveryCycleAndWithinEveryLongWait) {
    // 20 s watchdog: a keep-alive at least every 10 s, though a cycle waits 30 s.
    daemonRun run("daemon_watchdog", "20000000");
    run.f.clock.at(125000, [] { raise(SIGTERM); });
    run.f.service->runAsService();
    std::vector<std::string> messages = run.listener.received();
    int keepAlives = 0;
    for (const std::string& m : messages) keepAlives += m == "WATCHDOG=1";
    // 125 s of run at one keep-alive per 10 s at least, plus one per cycle (four cycles).
    EXPECT_GE(keepAlives, 12 + 4);
    EXPECT_EQ(withoutKeepAlives(messages).front(), "STATUS=Looking for another instance");
    // The system clock is back once the daemon has ended.
    EXPECT_EQ(&theClock(), static_cast<clockSource*>(&run.f.clock));
}

std::size_t indexOf(const std::vector<std::string>& messages, const std::string& message) {
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i] == message) return i;
    return messages.size();
}

// systemd hears READY=1 only once the configuration has been read and checked: a configuration
// that cannot be run makes `systemctl start` fail instead of a unit that fails a moment later.
// During a boot wait the status says so.
TEST(Daemon, ReadyOnlyAfterTheConfigurationWasReadAndChecked) {
    struct {
        const char* what;
        const char* cfg; // nullptr: no file; "/": a folder at the path
        bool ready;
        const char* errorLine;
    } cases[] = {
        {"good file", "", true, nullptr},
        {"no file", nullptr, false, "Config file not found: "},
        {"a folder at the path", "/", false, "Config file is a folder, not a file: "},
        {"no login user", "Executable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n", false, "No loginUser set in config file! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Booted 100 s ago: the boot wait comes first.
        daemonRun run("daemon_ready", nullptr, 100000);
        std::string cfgPath = run.f.path("kxAutostartservice.cfg");
        std::filesystem::remove_all(cfgPath);
        if (c.cfg && std::string(c.cfg) == "/") std::filesystem::create_directory(cfgPath);
        else if (c.cfg && *c.cfg) run.f.writeCfg(c.cfg);
        else if (c.cfg) run.f.writeCfg(std::string(minimalCfg) + "writeLogFile=1\r\n");
        run.f.clock.at(70000, [] { raise(SIGTERM); });
        run.f.service->runAsService();
        std::filesystem::remove_all(cfgPath);
        std::vector<std::string> messages = run.listener.received();
        std::size_t ready = indexOf(messages, "READY=1");
        EXPECT_EQ(ready < messages.size(), c.ready);
        std::size_t waiting = indexOf(messages, "STATUS=Waiting after a recent boot: 20 s");
        EXPECT_LT(waiting, messages.size());
        EXPECT_LT(waiting, indexOf(messages, "STATUS=Reading the configuration"));
        if (c.ready) {
            EXPECT_LT(indexOf(messages, "STATUS=Reading the configuration"), ready);
            EXPECT_LT(ready, indexOf(messages, "STATUS=Started: kxClient.exe running"));
        }
        if (c.errorLine) {
            EXPECT_NE(run.f.errorLog().find(c.errorLine), std::string::npos) << run.f.errorLog();
        }
    }
}

// The status says what is true. A mount after READY=1 (it may take a minute) is named while it
// runs, not "Reading the configuration"; a stop during the boot wait started nothing, so no
// "Started:" status comes before the stop's own.
TEST(Daemon, TheStatusSaysWhatTheDaemonDoes) {
    {
        daemonRun run("daemon_status_mount", nullptr);
        run.f.writeCfg(std::string(minimalCfg) + "writeLogFile=1\r\nlinuxKXMountFileserverShare=//fileserver/kx\r\n");
        fakeMountSystem mounts;
        mounts.mountResult = "mount exited with 32";
        run.f.clock.at(10000, [] { raise(SIGTERM); });
        run.f.service->runAsService();
        const std::vector<std::string> messages = withoutKeepAlives(run.listener.received());
        std::size_t mounting = messages.size();
        for (std::size_t i = 0; i < messages.size() && mounting == messages.size(); ++i)
            if (messages[i].rfind("STATUS=Mounting the farm share ", 0) == 0) mounting = i;
        ASSERT_LT(mounting, messages.size()) << ::testing::PrintToString(messages);
        EXPECT_LT(indexOf(messages, "READY=1"), mounting);
        ASSERT_LT(mounting + 1, messages.size());
        EXPECT_EQ(messages[mounting + 1], "STATUS=Waiting for the farm share");
    }
    {
        // Booted 100 s ago: a 15 s boot wait, stopped after 5 s.
        daemonRun run("daemon_status_boot", nullptr, 100000);
        run.f.clock.at(5000, [] { raise(SIGTERM); });
        run.f.service->runAsService();
        const std::vector<std::string> messages = withoutKeepAlives(run.listener.received());
        for (const std::string& m : messages) EXPECT_NE(m.rfind("STATUS=Started", 0), 0u) << m;
        EXPECT_LT(indexOf(messages, "STATUS=Waiting after a recent boot: 20 s"), indexOf(messages, "STOPPING=1"));
        EXPECT_LT(indexOf(messages, "STOPPING=1"), messages.size()) << ::testing::PrintToString(messages);
    }
}

// SIGHUP (systemctl reload) reads the configuration again at once, between RELOADING=1 and
// READY=1; a changed program takes effect at its next start. A file that does not check keeps
// the running configuration and says so every time it is asked for.
TEST(Daemon, SighupReadsTheConfigurationAgainAtOnce) {
    daemonRun run("daemon_reload", nullptr);
    bool reloadedWithinASecond = false;
    run.f.clock.at(40000, [&run] {
        run.f.writeCfg("loginUser=render\r\nloginPassword=secret\r\nExecutable=debugC:\\farm\\bin\\win64\\kxServer.exe\r\n"
                       "writeLogFile=1\r\n");
        raise(SIGHUP);
    });
    run.f.clock.at(41000, [&] { reloadedWithinASecond = run.f.mainLog().find("Configuration reloaded") != std::string::npos; });
    run.f.clock.at(50000, [&run] {
        run.f.writeCfg("Executable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n"); // no login user
        raise(SIGHUP);
    });
    run.f.clock.at(52000, [] { raise(SIGHUP); });
    run.f.clock.at(55000, [] { raise(SIGTERM); });
    run.f.service->runAsService();

    EXPECT_TRUE(reloadedWithinASecond);
    std::vector<std::string> messages = run.listener.received();
    std::vector<std::string> reloads;
    for (const std::string& m : messages)
        if (m.rfind("RELOADING=1", 0) == 0 || m == "READY=1" || m.rfind("STATUS=Config", 0) == 0 || m.rfind("STATUS=Reload", 0) == 0)
            reloads.push_back(m.rfind("RELOADING=1\nMONOTONIC_USEC=", 0) == 0 ? "RELOADING=1" : m);
    const std::vector<std::string> expected = {
        "READY=1",
        "RELOADING=1", "STATUS=Reloading the configuration", "READY=1", "STATUS=Configuration reloaded",
        "RELOADING=1", "STATUS=Reloading the configuration", "READY=1",
        "STATUS=Configuration not reloaded, the running one stays; see the error log",
        "RELOADING=1", "STATUS=Reloading the configuration", "READY=1",
        "STATUS=Configuration not reloaded, the running one stays; see the error log",
    };
    EXPECT_EQ(reloads, expected);
    // The new program is the entry's now.
    EXPECT_STREQ(run.f.service->entries[0].processName.c_str(), "kxServer.exe");
    EXPECT_EQ(occurrences(run.f.errorLog(), "Config file not read again, the running configuration stays: "), 2);
    // The handler is gone with the run.
    struct sigaction now;
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

} // namespace
} // namespace kx::test
