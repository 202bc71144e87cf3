// Failures of the byte copy that the build host can cause on real files: a write limit that cuts
// the destination short, a source that cannot be read, a copy removed behind the engine's back.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "base/platform_rules.h"
#include "copy_engine_files.h"
#include "localcache/copy_engine.h"

namespace kx {
namespace {

using namespace kx::test;

class CopyEngineFaults : public copyEngineFiles {};

// Runs a call with the process's file-size limit set to `bytes`: a write beyond it fails
// partway, as on a full disk. The limit is lifted again before returning.
template <typename F> void withFileSizeLimit(rlim_t bytes, F call) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    call();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, oldHandler);
}

// A copy cut short must fail, and must not stay behind under the destination's name: the next
// call would move it aside as a generation and push the last good copy out.
TEST_F(CopyEngineFaults, AShortWriteFailsAndKeepsThePreviousCopyAsOld) {
    std::string previous = pattern(4000, 1);
    write(at("cache/app.exe"), previous, 1600000000);
    std::string next = pattern(3 * copyBlockSize, 2);
    write(at("share/app.exe"), next, 1700000000);

    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("failing call " + std::to_string(call));
        str1000 error;
        bool copied = true;
        withFileSizeLimit(copyBlockSize + copyBlockSize / 2, [&] {
            copied = copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false);
        });
        EXPECT_FALSE(copied);
        std::string failed = "Unable to copy file! " + at("share/app.exe") + " => " + at("cache/app.exe") + " ";
        EXPECT_EQ(text(error).substr(0, failed.size()), failed);
        EXPECT_FALSE(exists(at("cache/app.exe")));
        EXPECT_EQ(read(at("cache/app.exe_old")), previous);
        EXPECT_FALSE(exists(at("cache/app.exe_old2")));
    }

    str1000 error;
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    EXPECT_EQ(text(error), "");
    EXPECT_EQ(read(at("cache/app.exe")), next);
    EXPECT_EQ(read(at("cache/app.exe_old")), previous);
}

// Under the Linux rules a path's folders are split at "/" only: the copy finds its root and
// names the file as under the Windows rules.
TEST_F(CopyEngineFaults, LinuxRulesCopyTheSameWay) {
    targetSystemScope rules(targetSystem::linuxSystem);
    write(at("share/app.so"), pattern(5000, 4), 1700000000);
    makeFolder(at("cache"));
    str1000 error;
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.so"), nullptr, &error, false, false, false))
        << text(error);
    EXPECT_EQ(read(at("cache/app.so")), pattern(5000, 4));
}

// Reading this process's memory from address 0 fails at the first read.
TEST_F(CopyEngineFaults, AReadErrorFailsTheCopyAndLeavesNoPartialFile) {
    makeFolder(at("cache"));
    bool tailEmpty = true;
    EXPECT_FALSE(copyFileBlocks(path("/proc/self/mem"), path(at("cache/mem.bin")), 200, tailEmpty));
    EXPECT_FALSE(tailEmpty);
    EXPECT_FALSE(exists(at("cache/mem.bin")));
    EXPECT_TRUE(clock.sleeps.empty());
}

// The copy is deleted during its last pause (the build host lets an open file go): the source's
// time, which goes on last, cannot be set, so the copy fails and says why; the final existence
// test adds nothing to a reported error.
TEST_F(CopyEngineFaults, ACopyThatIsGoneAfterwardsIsReported) {
    write(at("share/app.dll"), pattern(2000, 3), 1700000000);
    makeFolder(at("cache"));
    clock.at(100, [&] { std::remove(at("cache/app.dll").c_str()); });
    str1000 info, error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), &info, &error, false, false, false));
    std::string failed = "Unable to set file time! " + at("cache/app.dll") + " ";
    EXPECT_EQ(text(error).substr(0, failed.size()), failed) << text(error);
    EXPECT_EQ(text(error).find("DOES NOT exist"), std::string::npos) << text(error);
    EXPECT_EQ(text(info), "Copy " + at("share/app.dll") + " => " + at("cache/app.dll") + " ... ;\n");
}

// The share's side of a copy is input: a link there (to the service's configuration, with its
// encoded password) is never read, whether it stood there when the file was looked at or was put
// there before it was opened; a pipe is no file and never blocks the copy. Real links and pipes
// of the build host.
TEST_F(CopyEngineFaults, ALinkOrPipeOnTheShareIsNeverRead) {
    write(at("node/kxAutostartservice.cfg"), "loginPassword=kxCBsecret", 1700000000);
    makeFolder(at("share"));
    makeFolder(at("cache"));
    ASSERT_EQ(::symlink(at("node/kxAutostartservice.cfg").c_str(), at("share/settings.dll").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("share/pipe.dll").c_str(), 0600), 0);
    struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"settings.dll", "Link on the farm share skipped! "},
        {"pipe.dll", "Source is not a plain file! "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        str1000 error;
        bool refused = false;
        EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500(c.name), nullptr, &error, false, false, false, &refused));
        EXPECT_TRUE(refused);
        EXPECT_EQ(text(error), std::string(c.line) + at(std::string("share/") + c.name) + ";\n");
        EXPECT_FALSE(exists(at(std::string("cache/") + c.name)));
    }

    // Opened without following a link: one put in place of the file after it was looked at is
    // refused on the descriptor, and so is a pipe, at once.
    bool tailEmpty = false;
    blockCopyFacts facts;
    EXPECT_FALSE(copyFileBlocks(path(at("share/settings.dll")), path(at("cache/settings.dll")), 0, tailEmpty, &facts));
    EXPECT_TRUE(facts.sourceLink);
    EXPECT_FALSE(exists(at("cache/settings.dll")));
    facts = blockCopyFacts();
    EXPECT_FALSE(copyFileBlocks(path(at("share/pipe.dll")), path(at("cache/pipe.dll")), 0, tailEmpty, &facts));
    EXPECT_TRUE(facts.sourceNotPlain);
    EXPECT_FALSE(exists(at("cache/pipe.dll")));
}

} // namespace
} // namespace kx
