// The copy engine against what only Windows does: a local copy held open without sharing (a
// running program, a virus scanner).
#include <gtest/gtest.h>

#include <string>

#include "base/win.h"
#include "base/win_handle.h"
#include "copy_engine_files.h"
#include "fake_security_system_win.h"
#include "localcache/copy_engine.h"

namespace kx {
namespace {

using namespace kx::test;

class CopyEngineWin : public copyEngineFiles {};

// Whatever the engine could or could not move, every generation is still somewhere: the working
// copy under its own or the "_old" name, the one before under "_old" or "_old2".
TEST_F(CopyEngineWin, ALockedCopyFailsAndNothingIsLost) {
    write(at("cache/app.exe"), "working", 1600000000);
    write(at("cache/app.exe_old"), "previous", 1500000000);
    std::string next = pattern(3000, 1);
    write(at("share/app.exe"), next, 1700000000);

    str1000 error;
    {
        uniqueFileHandle held(CreateFileA(at("cache/app.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    }
    // The working copy cannot be moved aside, so nothing is written over it.
    std::string failed = "Unable to move dest file aside! " + at("cache/app.exe") + " Error 32: ";
    EXPECT_EQ(text(error).substr(0, failed.size()), failed) << text(error);
    EXPECT_EQ(read(at("cache/app.exe")), "working");

    std::string working = read(at("cache/app.exe"));
    std::string old = read(at("cache/app.exe_old"));
    std::string old2 = read(at("cache/app.exe_old2"));
    EXPECT_TRUE(working == "working" || old == "working") << working << " / " << old;
    EXPECT_TRUE(old == "previous" || old2 == "previous") << old << " / " << old2;

    // Let go, the next call brings the new copy.
    error.clear();
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    EXPECT_EQ(text(error), "");
    EXPECT_EQ(read(at("cache/app.exe")), next);
    EXPECT_EQ(read(at("cache/app.exe_old")), "working");
}

// A new copy held open while the engine wants to write it again (the retry of a suspect copy).
TEST_F(CopyEngineWin, ALockedCopyFailsTheRetryOfAnUnfinishedExe) {
    std::string unfinished = pattern(3000, 2);
    for (int offset : {1, 50, 250, 529, 530, 950, 951}) unfinished[unfinished.size() - static_cast<std::size_t>(offset)] = 0;
    write(at("share/app.exe"), unfinished, 1700000000);
    makeFolder(at("cache"));
    uniqueFileHandle held;
    clock.at(1000, [&] {
        held.reset(CreateFileA(at("cache/app.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    });
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    ASSERT_TRUE(held.valid());
    std::string expected = "Last file section contained empty bytes. Waiting 5s, then start copy again. File: app.exe .Unable to copy file! " +
                           at("share/app.exe") + " => " + at("cache/app.exe") + " Error 32: ";
    EXPECT_EQ(text(error).substr(0, expected.size()), expected) << text(error);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{200, 5000}));
}

// The rights of a new copy cannot be set: the copy fails and does not carry the source's time,
// so the next call copies it again (and sets its rights) instead of taking it for current.
TEST_F(CopyEngineWin, ACopyWhoseRightsFailedIsCopiedAgain) {
    std::string content = pattern(3000, 3);
    write(at("share/app.dll"), content, 1700000000);
    makeFolder(at("cache"));
    fakeSecuritySystem system;
    system.realLookups = true;
    system.realFiles = true;
    system.failures["setNamedSecurityInfo"] = ERROR_ACCESS_DENIED;
    str1000 info, error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), &info, &error, false, false, false));
    std::string failed = "Unable to set execute rights on file! " + at("cache/app.dll") + " Error 5: ";
    EXPECT_EQ(text(error).substr(0, failed.size()), failed) << text(error);
    EXPECT_NE(timeOf(at("cache/app.dll")), 1700000000);

    system.failures.clear();
    system.applied.clear();
    info.clear();
    error.clear();
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), &info, &error, false, false, false));
    EXPECT_EQ(text(error), "");
    EXPECT_NE(text(info).find("Copy "), std::string::npos) << text(info);
    EXPECT_EQ(read(at("cache/app.dll")), content);
    EXPECT_EQ(timeOf(at("cache/app.dll")), 1700000000);
    ASSERT_EQ(system.applied.size(), 1u);
    EXPECT_EQ(system.applied[0].call, "setNamedSecurityInfo");
}

// Every folder the engine creates and every file it copies gets the cache's rights: read and
// run for "Authenticated Users", full control for the administrators and the system.
TEST_F(CopyEngineWin, RightsGoOnCreatedFoldersAndCopiedFiles) {
    write(at("share/app.dll"), pattern(700, 4), 1700000000);
    makeFolder(at("root"));
    fakeSecuritySystem system;
    system.realLookups = true;
    system.realFiles = true;
    str1000 error;
    ASSERT_TRUE(copyCacheFile(folder("share"), folder("root/x"), str500(), str500("app.dll"), nullptr, &error, false, false, false))
        << text(error);
    ASSERT_EQ(system.applied.size(), 2u);
    EXPECT_EQ(system.applied[0].call, "setFileSecurity");
    EXPECT_EQ(narrowOf(system.applied[0].path), at("root/x") + "\\");
    EXPECT_EQ(system.applied[1].call, "setNamedSecurityInfo");
    EXPECT_EQ(narrowOf(system.applied[1].path), at("root/x/app.dll"));
    for (const auto& applied : system.applied) {
        ASSERT_FALSE(applied.entries.empty());
        EXPECT_EQ(applied.entries[0].sid, "S-1-5-11");
        EXPECT_EQ(applied.entries[0].mask, static_cast<uint32_t>(readExecuteMask));
        for (const aclEntry& entry : applied.entries) {
            EXPECT_EQ(entry.type, 0);
            EXPECT_EQ(entry.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
            if (entry.sid != "S-1-5-11") { EXPECT_EQ(entry.mask, static_cast<uint32_t>(fullControlMask)) << entry.sid; }
        }
    }

    // A current copy is left alone: no rights are set again.
    system.applied.clear();
    ASSERT_TRUE(copyCacheFile(folder("share"), folder("root/x"), str500(), str500("app.dll"), nullptr, &error, false, false, false));
    EXPECT_TRUE(system.applied.empty());
}

} // namespace
} // namespace kx
