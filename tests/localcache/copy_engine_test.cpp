// The copy engine on real files in folders under the test's working directory, in virtual time.
#include "localcache/copy_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/console.h"
#include "base/file_system.h"
#include "copy_engine_files.h"
#include "virtual_clock.h"

namespace kx {
namespace {

using namespace kx::test;

// ---- the tail sample ------------------------------------------------------------------------

struct tailCase {
    int64_t n;
    std::vector<int> offsets;  // counted back from the end, 1 = last byte
};
const tailCase tailCases[] = {
    {1 << 20, {1, 50, 250, 529, 530, 950, 951}},
    {3000, {1, 50, 250, 529, 530, 950, 951}},
    {1001, {1, 50, 250, 529, 530, 950, 951}},
    {1000, {1, 50, 200, 201, 202, 500, 501}},
    {501, {1, 50, 200, 201, 202, 500, 501}},
    {500, {1, 50, 300}},
    {301, {1, 50, 300}},
};

// A block that is zero exactly at the sampled offsets: any other byte that were tested would
// make it look written.
TEST(TailSample, TestsExactlyTheOffsetsOfItsSizeClass) {
    for (const tailCase& c : tailCases) {
        std::vector<unsigned char> block(static_cast<std::size_t>(c.n), 0x5A);
        for (int offset : c.offsets) block[static_cast<std::size_t>(c.n - offset)] = 0;
        EXPECT_TRUE(tailSampleEmpty(block.data(), c.n, false)) << c.n;
        for (int offset : c.offsets) {
            std::vector<unsigned char> written = block;
            written[static_cast<std::size_t>(c.n - offset)] = 1;
            EXPECT_FALSE(tailSampleEmpty(written.data(), c.n, true)) << c.n << " offset " << offset;
        }
    }
}

TEST(TailSample, SmallBlocksKeepTheAnswerOfTheBlockBefore) {
    for (int64_t n : {300, 100, 1}) {
        std::vector<unsigned char> zeros(static_cast<std::size_t>(n), 0), written(static_cast<std::size_t>(n), 0x5A);
        EXPECT_FALSE(tailSampleEmpty(zeros.data(), n, false)) << n;
        EXPECT_TRUE(tailSampleEmpty(written.data(), n, true)) << n;
    }
}

// ---- copies of single files -------------------------------------------------------------------

class CopyEngine : public copyEngineFiles {};

TEST_F(CopyEngine, CopiesANewFileInPausedBlocksWithTheSourceTime) {
    struct {
        bool fast;
        uint32_t pause;
    } cases[] = {{false, 200}, {true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fast ? "fast" : "normal");
        std::string content = pattern(2 * copyBlockSize + 512 * 1024, 1);
        write(at("share/bin/app.dll"), content, 1700000000);
        makeFolder(at("cache/bin"));
        clock.sleeps.clear();
        str1000 info, error;
        EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), sub("bin"), str500("app.dll"), &info, &error, false, c.fast, false));
        EXPECT_EQ(read(at("cache/bin/app.dll")), content);
        EXPECT_EQ(timeOf(at("cache/bin/app.dll")), 1700000000);
        EXPECT_EQ(text(info), "Copy " + at("share/bin/app.dll") + " => " + at("cache/bin/app.dll") + " ... ;\n");
        EXPECT_EQ(text(error), "");
        EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{c.pause, c.pause, c.pause}));
        removeTree(at("cache"));
    }
}

// With a report installed each file's lines go there whole, not into the caller's texts, which
// would cut them at their capacity: a line with two long paths stays one line.
TEST_F(CopyEngine, AnInstalledReportTakesEachFilesLinesWhole) {
    struct recorder final : copyReport {
        std::vector<std::pair<bool, std::string>> lines;
        void copyLines(bool error, const copyText& text) override { lines.push_back({error, std::string(text.c_str(), text.length)}); }
    } report;
    // Each path just below 250 characters, so that the files can be made without the long form.
    std::string longName = std::string(246 - at("share/").size(), 'n') + ".dll";
    write(at("share/" + longName), pattern(2000, 4), 1700000000);
    makeFolder(at("cache"));
    setCopyReport(&report);
    str1000 info, error;
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500(longName.c_str()), &info, &error, false, true, false));
    // A missing source: the error line.
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("gone.dll"), &info, &error, false, true, false));
    setCopyReport(nullptr);
    EXPECT_EQ(text(info), "");
    EXPECT_EQ(text(error), "");
    std::string copied = "Copy " + at("share/" + longName) + " => " + at("cache/" + longName) + " ... ;\n";
    ASSERT_GT(copied.size(), 500u);
    EXPECT_EQ(report.lines, (std::vector<std::pair<bool, std::string>>{
                                {false, copied}, {true, "Source file does not exists! " + at("share/gone.dll") + ";\n"}}));
}

TEST_F(CopyEngine, AnUpToDateFileIsNeitherReadNorWritten) {
    write(at("share/app.exe"), pattern(5000, 2), 1700000000);
    makeFolder(at("cache"));
    ASSERT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, nullptr, false, false, false));

    // Same size and time, other bytes: only a copy could bring the source's bytes back.
    std::string planted = pattern(5000, 3);
    write(at("cache/app.exe"), planted, 1700000000);
    clock.sleeps.clear();
    console.clear();
    str1000 info, error;
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), &info, &error, true, false, true));
    EXPECT_EQ(read(at("cache/app.exe")), planted);
    EXPECT_EQ(text(info), "");
    EXPECT_EQ(text(error), "");
    EXPECT_EQ(console, "");
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_FALSE(exists(at("cache/app.exe_old")));
}

TEST_F(CopyEngine, AChangedFileKeepsTwoOlderGenerations) {
    // Each version differs from the one before in time only, or in size too.
    struct version {
        std::size_t size;
        int64_t time;
    } versions[] = {{4000, 1700000000}, {4000, 1700000100}, {4100, 1700000100}, {4100, 1600000000}};
    std::vector<std::string> contents;
    makeFolder(at("cache"));
    for (std::size_t i = 0; i < std::size(versions); ++i) {
        SCOPED_TRACE("version " + std::to_string(i));
        contents.push_back(pattern(versions[i].size, static_cast<int>(i) + 10));
        write(at("share/app.exe"), contents[i], versions[i].time);
        str1000 info;
        ASSERT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), &info, nullptr, false, false, false));
        std::string copied = "Copy " + at("share/app.exe") + " => " + at("cache/app.exe") + " ... ";
        std::string renamed = i == 0 ? "" : "Renaming dest file " + at("cache/app.exe") + ";\n";
        EXPECT_EQ(text(info), renamed + copied + ";\n");
        EXPECT_EQ(read(at("cache/app.exe")), contents[i]);
        EXPECT_EQ(timeOf(at("cache/app.exe")), versions[i].time);
        EXPECT_EQ(read(at("cache/app.exe_old")), i >= 1 ? contents[i - 1] : missing);
        EXPECT_EQ(read(at("cache/app.exe_old2")), i >= 2 ? contents[i - 2] : missing);
    }
}

TEST_F(CopyEngine, ASourceThatCannotBeCopiedLeavesTheLocalCopiesAlone) {
    enum class problem { missing, empty, noTime };
    struct {
        problem kind;
        const char* message;
    } cases[] = {
        {problem::missing, "Source file does not exists! "},
        {problem::empty, "Source has no file size! "},
        {problem::noTime, "Source has no file time! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        removeTree(at("share"));
        makeFolder(at("share"));
        if (c.kind == problem::empty) write(at("share/app.exe"), "", 1700000000);
        if (c.kind == problem::noTime) {
            write(at("share/app.exe"), pattern(100, 4), 1700000000);
            setTimeToEpoch(at("share/app.exe"));
        }
        write(at("cache/app.exe"), "working", 1600000000);
        write(at("cache/app.exe_old"), "previous", 1500000000);
        str1000 info, error;
        EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), &info, &error, false, false, false));
        EXPECT_EQ(text(error), c.message + at("share/app.exe") + ";\n");
        EXPECT_EQ(text(info), "");
        EXPECT_EQ(read(at("cache/app.exe")), "working");
        EXPECT_EQ(read(at("cache/app.exe_old")), "previous");
        EXPECT_FALSE(exists(at("cache/app.exe_old2")));

        // Without an error text the same failure is silent.
        bool checkTail = true;
        EXPECT_FALSE(copyFileSafe(path(at("share/app.exe")), path(at("cache/app.exe")), checkTail, nullptr, nullptr, 200));
    }
}

// The destination is root/x/y/z/app.dll; the folder four levels above the file is root/.
TEST_F(CopyEngine, MissingFoldersAreCreatedOnlyBelowAnExistingRoot) {
    struct {
        std::vector<std::string> existing;
        bool created;
    } cases[] = {
        {{"root", "root/x", "root/x/y", "root/x/y/z"}, true},
        {{"root", "root/x", "root/x/y"}, true},  // parent there: no root test
        {{"root", "root/x"}, true},
        {{"root"}, true},
        {{}, false},
    };
    write(at("share/app.dll"), pattern(700, 5), 1700000000);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.existing.size()) + " folders exist");
        removeTree(at("root"));
        for (const std::string& f : c.existing) makeFolder(at(f));
        str1000 error;
        EXPECT_EQ(copyCacheFile(folder("share"), folder("root/x/y/z"), str500(), str500("app.dll"), nullptr, &error, false, false, false),
                  c.created);
        if (c.created) {
            EXPECT_EQ(text(error), "");
            EXPECT_EQ(read(at("root/x/y/z/app.dll")), pattern(700, 5));
        } else {
            EXPECT_EQ(text(error), "Copy root folder does not exist '" + at("root") + sep + "' ;\n");
            EXPECT_FALSE(exists(at("root")));
        }
    }
}

// A file in the place of the destination folder: the folder cannot be made.
TEST_F(CopyEngine, AFolderThatCannotBeCreatedFailsTheCopy) {
    write(at("share/app.dll"), pattern(700, 5), 1700000000);
    write(at("cache/x"), "a file", 1600000000);
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache/x"), str500(), str500("app.dll"), nullptr, &error, false, false, false));
    std::string failed = "Unable to create destination folder '" + at("cache/x") + sep + "' ";
    EXPECT_EQ(text(error).substr(0, failed.size()), failed) << text(error);
    EXPECT_GT(text(error).size(), failed.size() + 3) << "the system's reason follows";
    EXPECT_EQ(read(at("cache/x")), "a file");
}

// ---- the last block of an executable ------------------------------------------------------------

// 3000 bytes whose sampled tail bytes (1, 50, 250, 529, 530, 950, 951 from the end) are zero.
std::string unfinishedExe() {
    std::string bytes = pattern(3000, 6);
    for (int offset : {1, 50, 250, 529, 530, 950, 951}) bytes[bytes.size() - static_cast<std::size_t>(offset)] = 0;
    return bytes;
}

std::string tailLine(const char* name) {
    return std::string("Last file section contained empty bytes. Waiting 5s, then start copy again. File: ") + name + " .";
}

TEST_F(CopyEngine, AnExeLeftUnfinishedIsCopiedAgainThenFailsAndIsRemoved) {
    write(at("share/app.exe"), unfinishedExe(), 1700000000);
    write(at("cache/app.exe"), "working", 1600000000);
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, true, false, false));

    std::string expected;
    for (int i = 0; i < tailRetryLimit; ++i) expected += tailLine("app.exe");
    expected += "Last file section still contained empty bytes after 3 new copies, local copy removed. File: app.exe .;\n";
    EXPECT_EQ(text(error), expected);
    // A dot for the copy that was made, then the error.
    EXPECT_EQ(console, ".\nERROR:  " + expected + "\n");
    // One copy, then three more 5 s apart.
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{200, 5000, 200, 5000, 200, 5000, 200}));
    // The suspect copy is gone (it would pass for current next time); the working one is kept.
    EXPECT_FALSE(exists(at("cache/app.exe")));
    EXPECT_EQ(read(at("cache/app.exe_old")), "working");
    EXPECT_FALSE(exists(at("cache/app.exe_old2")));
}

// A stop during the 5 s wait ends it and the copy: the suspect copy goes, and the service's
// check point moves on.
int copyProgress = 0;
TEST_F(CopyEngine, AStopEndsTheWaitBeforeACopyAgain) {
    write(at("share/app.exe"), unfinishedExe(), 1700000000);
    bool stop = false;
    clock.eventSignalled = [&](void*) {
        bool was = stop;
        stop = false;
        return was;
    };
    copyProgress = 0;
    setStopWatch({&stop, [] { ++copyProgress; }});
    clock.at(1000, [&] { stop = true; });
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    setStopWatch({});
    noteStopSeen(false);
    EXPECT_LE(clock.elapsedMs(), 1200u) << "the copy went on waiting after the stop";
    EXPECT_NE(text(error).find("The service is stopping: local copy removed. File: app.exe ."), std::string::npos) << text(error);
    EXPECT_FALSE(exists(at("cache/app.exe")));
    EXPECT_GE(copyProgress, 1);
}

// The share finishes writing the file during the 5 s wait, with or without a new size and time:
// the retry copies it again in any case.
TEST_F(CopyEngine, AnExeFinishedOnTheShareDuringTheWaitIsCopiedAgain) {
    struct {
        const char* name;
        std::size_t finishedSize;
        int64_t finishedTime;
    } cases[] = {
        {"same size and time", 3000, 1700000000},
        {"new size and time", 3500, 1700000060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(at("cache"));
        makeFolder(at("cache"));
        write(at("share/app.exe"), unfinishedExe(), 1700000000);
        std::string finished = pattern(c.finishedSize, 7);
        clock.sleeps.clear();
        clock.at(2000, [&] { write(at("share/app.exe"), finished, c.finishedTime); });
        str1000 error;
        EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
        EXPECT_EQ(text(error), tailLine("app.exe") + ";\n");
        EXPECT_EQ(read(at("cache/app.exe")), finished);
        EXPECT_EQ(timeOf(at("cache/app.exe")), c.finishedTime);
        EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{200, 5000, 200}));
        // The suspect copy was replaced in place, not kept as a generation.
        EXPECT_FALSE(exists(at("cache/app.exe_old")));
    }
}

// Which files count as unfinished: only executables, only by the sample of the last block, and
// never a file of 300 bytes or fewer.
TEST_F(CopyEngine, OnlyAnExeWhoseLastBlockEndsInZeroSamplesIsCopiedAgain) {
    std::string block = pattern(copyBlockSize, 8);
    std::string zeroBlock = block;
    for (int offset : {1, 50, 250, 529, 530, 950, 951}) zeroBlock[zeroBlock.size() - static_cast<std::size_t>(offset)] = 0;
    struct {
        const char* name;
        std::string fileName;
        std::string content;
        bool retried;
    } cases[] = {
        {"3000-byte exe", "app.exe", unfinishedExe(), true},
        {"upper-case extension", "APP.EXE", unfinishedExe(), true},
        {"the same bytes as a dll", "app.dll", unfinishedExe(), false},
        {"an exe_old name", "app.exe_old", unfinishedExe(), false},
        {"301 zero bytes", "app.exe", std::string(301, '\0'), true},
        {"300 zero bytes", "app.exe", std::string(300, '\0'), false},
        {"1 zero byte", "app.exe", std::string(1, '\0'), false},
        {"zero samples in the first block only", "app.exe", zeroBlock + pattern(3000, 9), false},
        {"a short last block after zero samples", "app.exe", zeroBlock + pattern(300, 9), true},
        {"a short last block after a written one", "app.exe", block + std::string(300, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(at("share"));
        removeTree(at("cache"));
        makeFolder(at("cache"));
        write(at("share/" + c.fileName), c.content, 1700000000);
        clock.sleeps.clear();
        str1000 error;
        bool copied = copyCacheFile(folder("share"), folder("cache"), str500(), str500(c.fileName.c_str()), nullptr, &error, false, false, false);
        EXPECT_EQ(copied, !c.retried);
        bool waited = std::find(clock.sleeps.begin(), clock.sleeps.end(), 5000u) != clock.sleeps.end();
        EXPECT_EQ(waited, c.retried);
        if (!c.retried) {
            EXPECT_EQ(text(error), "");
            EXPECT_EQ(read(at("cache/" + c.fileName)), c.content);
        }
    }
}

TEST_F(CopyEngine, TheTailIsCheckedOnlyWhenAskedAndReportable) {
    write(at("share/app.exe"), unfinishedExe(), 1700000000);
    makeFolder(at("cache"));
    str500 source = path(at("share/app.exe")), dest = path(at("cache/app.exe"));

    bool checkTail = false;
    copyText error;
    EXPECT_TRUE(copyFileSafe(source, dest, checkTail, &error, nullptr, 200));
    EXPECT_EQ(text(error), "");

    // Without an error text there is nowhere to say why the copy waits, so it does not.
    removeTree(at("cache"));
    makeFolder(at("cache"));
    checkTail = true;
    clock.sleeps.clear();
    EXPECT_TRUE(copyFileSafe(source, dest, checkTail, nullptr, nullptr, 200));
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{200}));
}

// The try after a suspect copy fails (the source went during the wait): the suspect copy must
// not stay behind under the destination's name.
TEST_F(CopyEngine, ARetryThatFailsRemovesTheSuspectCopy) {
    write(at("share/app.exe"), unfinishedExe(), 1700000000);
    write(at("cache/app.exe"), "working", 1600000000);
    clock.at(2000, [&] { std::remove(at("share/app.exe").c_str()); });
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    EXPECT_EQ(text(error), tailLine("app.exe") + "Source file does not exists! " + at("share/app.exe") + ";\n");
    EXPECT_FALSE(exists(at("cache/app.exe")));
    EXPECT_EQ(read(at("cache/app.exe_old")), "working");
}

// ---- a source that changes, and the order of the last steps ------------------------------------

// During the pause after the first block the share's file gets a new time, as a writer's would
// give it: the copy mixes two versions and must not be kept.
TEST_F(CopyEngine, ASourceThatChangesDuringTheCopyFails) {
    std::string content = pattern(2 * copyBlockSize + 100, 12);
    write(at("share/app.dll"), content, 1700000000);
    write(at("cache/app.dll"), "working", 1600000000);
    clock.at(100, [&] { EXPECT_TRUE(setFileTimes(at("share/app.dll").c_str(), 1700000500)); });
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), nullptr, &error, false, false, false));
    EXPECT_EQ(text(error), "Source file changed while copied! " + at("share/app.dll") + ";\n");
    EXPECT_FALSE(exists(at("cache/app.dll")));
    EXPECT_EQ(read(at("cache/app.dll_old")), "working");

    // The next call copies the file as it is now.
    error.clear();
    EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), nullptr, &error, false, false, false));
    EXPECT_EQ(text(error), "");
    EXPECT_EQ(read(at("cache/app.dll")), content);
    EXPECT_EQ(timeOf(at("cache/app.dll")), 1700000500);
}

// A writer that overwrites the share's file in place while it is copied: Windows refuses it (the
// source is open without write sharing); where it gets in, the change is caught.
TEST_F(CopyEngine, AWriterInPlaceIsRefusedOrCaught) {
    std::string first = pattern(2 * copyBlockSize + 100, 13), second = pattern(2 * copyBlockSize + 100, 14);
    write(at("share/app.dll"), first, 1700000000);
    makeFolder(at("cache"));
    bool writerGotIn = false;
    clock.at(100, [&] {
        std::ofstream out(at("share/app.dll"), std::ios::binary | std::ios::in | std::ios::out);
        if (!out) return;
        out.write(second.data(), static_cast<std::streamsize>(second.size()));
        out.close();
        writerGotIn = !out.fail();
    });
    str1000 error;
    bool copied = copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), nullptr, &error, false, false, false);
#ifdef _WIN32
    EXPECT_FALSE(writerGotIn);
#endif
    if (writerGotIn) {
        EXPECT_FALSE(copied);
        EXPECT_EQ(text(error), "Source file changed while copied! " + at("share/app.dll") + ";\n");
        EXPECT_FALSE(exists(at("cache/app.dll")));
    } else {
        EXPECT_TRUE(copied) << text(error);
        EXPECT_EQ(read(at("cache/app.dll")), first);
        EXPECT_EQ(timeOf(at("cache/app.dll")), 1700000000);
    }
}

// The working copy cannot be moved aside (a folder holds its "_old" name): nothing is replaced
// and nothing deleted.
TEST_F(CopyEngine, ACopyThatCannotBeMovedAsideStays) {
    write(at("cache/app.exe"), "working", 1600000000);
    makeFolder(at("cache/app.exe_old/inner"));
    write(at("share/app.exe"), pattern(3000, 15), 1700000000);
    str1000 info, error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), &info, &error, false, false, false));
    std::string failed = "Unable to move dest file aside! " + at("cache/app.exe") + " ";
    EXPECT_EQ(text(error).substr(0, failed.size()), failed) << text(error);
    EXPECT_EQ(text(info), "Renaming dest file " + at("cache/app.exe") + ";\n;\n");
    EXPECT_EQ(read(at("cache/app.exe")), "working");
    EXPECT_EQ(timeOf(at("cache/app.exe")), 1600000000);
}

// A copy that fails its last check is not stamped with the source's time, so the next call does
// not take it for current.
TEST_F(CopyEngine, OnlyACompleteCopyCarriesTheSourceTime) {
    write(at("share/app.exe"), unfinishedExe(), 1700000000);
    makeFolder(at("cache"));
    int64_t timeDuringWait = -1;
    clock.at(2000, [&] { timeDuringWait = timeOf(at("cache/app.exe")); });
    str1000 error;
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.exe"), nullptr, &error, false, false, false));
    EXPECT_NE(timeDuringWait, -1);
    EXPECT_NE(timeDuringWait, 1700000000);
}

// ---- texts and console --------------------------------------------------------------------

TEST_F(CopyEngine, TheConsoleShowsDetailsOrOneDotPerCopy) {
    struct {
        bool verbose, printDetails;
        bool showsDetails, showsDot;
    } cases[] = {
        {false, false, false, false},
        {true, false, false, true},
        {true, true, true, false},
        {false, true, true, false},
    };
    write(at("share/app.dll"), pattern(600, 11), 1700000000);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.verbose) + std::to_string(c.printDetails));
        removeTree(at("cache"));
        makeFolder(at("cache"));
        console.clear();
        // Null texts: the caller wants nothing back.
        EXPECT_TRUE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("app.dll"), nullptr, nullptr, c.verbose, false, c.printDetails));
        std::string details = "Copy " + at("share/app.dll") + " => " + at("cache/app.dll") + " ... ;\n";
        EXPECT_EQ(console, c.showsDetails ? details : c.showsDot ? "." : "");
    }

    console.clear();
    str1000 info, error;
    info.append("before;\n");
    error.append("earlier;\n");
    EXPECT_FALSE(copyCacheFile(folder("share"), folder("cache"), str500(), str500("gone.dll"), &info, &error, true, false, false));
    std::string line = "Source file does not exists! " + at("share/gone.dll") + ";\n";
    EXPECT_EQ(console, "\nERROR:  " + line + "\n");
    EXPECT_EQ(text(info), "before;\n");
    EXPECT_EQ(text(error), "earlier;\n" + line);
}

TEST_F(CopyEngine, ANegativePauseHandsTheCopyToTheSystem) {
    write(at("share/app.exe"), unfinishedExe(), 1700000000);
    write(at("cache/app.exe"), "old", 1600000000);
    bool tailEmpty = true;
    EXPECT_TRUE(copyFileBlocks(path(at("share/app.exe")), path(at("cache/app.exe")), -1, tailEmpty));
    EXPECT_FALSE(tailEmpty);
    EXPECT_EQ(read(at("cache/app.exe")), unfinishedExe());
    EXPECT_EQ(timeOf(at("cache/app.exe")), 1700000000);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(CopyEngine, ABlockCopyReportsTheTailOfTheLastBlock) {
    write(at("share/app.bin"), unfinishedExe(), 1700000000);
    write(at("cache/app.bin"), "read-only old copy", 1600000000);
    makeReadOnly(at("cache/app.bin"));
    bool tailEmpty = false;
    EXPECT_TRUE(copyFileBlocks(path(at("share/app.bin")), path(at("cache/app.bin")), 0, tailEmpty));
    EXPECT_TRUE(tailEmpty);
    EXPECT_EQ(read(at("cache/app.bin")), unfinishedExe());
    EXPECT_TRUE(clock.sleeps.empty());

    EXPECT_FALSE(copyFileBlocks(path(at("share/missing.bin")), path(at("cache/app.bin")), 0, tailEmpty));
    EXPECT_FALSE(tailEmpty);
}

} // namespace
} // namespace kx
