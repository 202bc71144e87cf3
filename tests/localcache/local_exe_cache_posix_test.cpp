// The copy rules' handling of odd share names as the Linux daemon meets them, on real folders of
// the build host: the bound on skip lines per folder walk and the choice among names that differ
// only in case. A Linux share can hold both (a "*" in a name, "a.dll" beside "A.dll"); the same
// rules under Wine are in local_exe_cache_win_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/platform_rules.h"
#include "copy_engine_files.h"
#include "localcache/copy_engine.h"
#include "localcache/local_exe_cache.h"

namespace kx {
namespace {

using namespace kx::test;

// Takes every line of the copy while it lives, as the service's log does.
class lineCollector final : public copyReport {
public:
    lineCollector() { setCopyReport(this); }
    ~lineCollector() override { setCopyReport(nullptr); }
    void copyLines(bool isError, const copyText& lines) override { (isError ? errors : infos) += lines.c_str(); }
    std::string errors, infos;
};

// The lines of `text` that begin with `start`.
int linesStartingWith(const std::string& text, const std::string& start) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) == 0) ++n;
        at = end + 1;
    }
    return n;
}

// A program folder on the share ("farm/bin/lx64/", with a program whose name asks for no
// synchronised folders) and the service's cache folder for it, under the daemon's rules.
class CacheShareNames : public copyEngineFiles {
protected:
    targetSystemScope daemonRules{targetSystem::linuxSystem};
    CacheShareNames() {
        write(at(bin + "kxRender"), "program", 1700000000);
        write(at(bin + "Qt5Core.dll"), "library", 1700000000);
        makeFolder(at(bin + "platforms"));
    }
    // The copy of the program, with its lines going to the collector the caller installed.
    std::string copy() {
        return localExeCache_copy(path(at(bin + "kxRender")), folder("svc/lc64"), nullptr, nullptr, false, true, 0, false).c_str();
    }
    const std::string bin = "farm/bin/lx64/";
};

// Up to twenty lines per folder walk, then one that counts the rest; exactly twenty need no
// such line. Another folder is another walk with its own twenty.
TEST_F(CacheShareNames, SkipLinesAreBoundedPerFolderWalk) {
    const std::vector<int> counts = {19, 20, 21, 300};
    for (int count : counts) {
        SCOPED_TRACE(std::to_string(count) + " odd names");
        removeTree(at("svc"));
        for (const auto& entry : std::filesystem::directory_iterator(at(bin)))
            if (entry.path().filename().string().rfind("odd*", 0) == 0) std::filesystem::remove(entry.path());
        for (int i = 0; i < count; ++i) write(at(bin + "odd*" + std::to_string(1000 + i) + ".dll"), "odd", 1700000000);
        for (int i = 0; i < 5; ++i) write(at(bin + "platforms/odd?" + std::to_string(i) + ".txt"), "odd", 1700000000);

        lineCollector lines;
        EXPECT_EQ(copy(), at("svc/lc64/kxRender")) << lines.errors;
        const std::string& errors = lines.errors;
        const int shown = count < 20 ? count : 20;
        EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + at(bin + "odd*")), shown) << errors;
        EXPECT_EQ(linesStartingWith(errors, "... and "), count > 20 ? 1 : 0) << errors;
        if (count > 20) {
            EXPECT_EQ(linesStartingWith(errors, "... and " + std::to_string(count - 20) + " more\n"), 1) << errors;
        }
        EXPECT_EQ(linesStartingWith(errors, "Unsafe file name skipped! " + at(bin + "platforms/odd?")), 5) << errors;
        EXPECT_EQ(linesStartingWith(errors, ""), shown + (count > 20 ? 1 : 0) + 5) << errors;
        // The rest of the copy went on.
        EXPECT_EQ(read(at("svc/lc64/Qt5Core.dll")), "library");
    }
}

// Names that differ only in case: the one with the smallest character codes is copied, every
// other skipped with a line, in every folder walk; a second copy finds the cache current.
TEST_F(CacheShareNames, OfNamesDifferingOnlyInCaseTheSmallestIsCopied) {
    write(at(bin + "imgjpeg.dll"), "lower", 1700000000);
    write(at(bin + "IMGJPEG.DLL"), "upper", 1700000000);
    write(at(bin + "ImgJpeg.dll"), "mixed", 1700000000);
    write(at(bin + "platforms/b.txt"), "lower", 1700000000);
    write(at(bin + "platforms/B.txt"), "upper", 1700000000);
    const std::string skipped = "File name differing only in case skipped! ";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first copy" : "second copy");
        lineCollector lines;
        EXPECT_EQ(copy(), at("svc/lc64/kxRender")) << lines.errors;
        EXPECT_EQ(read(at("svc/lc64/IMGJPEG.DLL")), "upper");
        EXPECT_FALSE(exists(at("svc/lc64/imgjpeg.dll")));
        EXPECT_FALSE(exists(at("svc/lc64/ImgJpeg.dll")));
        EXPECT_EQ(read(at("svc/lc64/platforms/B.txt")), "upper");
        EXPECT_FALSE(exists(at("svc/lc64/platforms/b.txt")));
        const std::string& errors = lines.errors;
        EXPECT_EQ(linesStartingWith(errors, skipped + at(bin + "imgjpeg.dll") + "\n"), 1) << errors;
        EXPECT_EQ(linesStartingWith(errors, skipped + at(bin + "ImgJpeg.dll") + "\n"), 1) << errors;
        EXPECT_EQ(linesStartingWith(errors, skipped + at(bin + "platforms/b.txt") + "\n"), 1) << errors;
        EXPECT_EQ(linesStartingWith(errors, skipped), 3) << errors;
        if (round == 1) {
            EXPECT_EQ(lines.infos, "") << "the second copy copied again";
        }
    }
}

} // namespace
} // namespace kx
