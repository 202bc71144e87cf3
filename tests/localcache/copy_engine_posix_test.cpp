// Failures of the byte copy that the build host can cause on real files: a write limit that cuts
// the destination short, a source that cannot be read, a copy removed behind the engine's back.
#include <sys/resource.h>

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

} // namespace
} // namespace kx
