// The thread checks on real files in the test's folder, against a virtual "now". The folder is
// relative and given without its trailing backslash, as the derived settings leave it: under
// Windows the files sit in a real folder, on the build host "tc\render" is one flat file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "base/file_system.h"
#include "base/time_text.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

class ThreadCheck : public testing::Test {
protected:
    ThreadCheck() {
        // Files of earlier runs (flat names natively) would answer lookups.
        for (const auto& item : fs::directory_iterator(fs::current_path()))
            if (item.path().filename().string().rfind(folder, 0) == 0) fs::remove_all(item.path());
        fs::create_directories(folder);
        entry().enabled = true;
        block().ThreadToCheckPath.assign(folder.c_str());
    }
    _watchProcess_win& entry() { return f.service->entries[0]; }
    programCfg& block() { return *entry().programCfg; }
    void names(const std::vector<const char*>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) block().ThreadToCheck[i].assign(list[i]);
        block().threadToCheckCount = static_cast<uint16_t>(list.size());
    }
    std::string inFolder(const char* name) const { return folder + "\\" + name; }
    // A thread file last written `age` seconds before now.
    void threadFile(const std::string& path, int64_t age) {
        writeFile(path, "alive");
        ASSERT_TRUE(setFileTimes(path.c_str(), nowSeconds() - age)) << path;
    }
    std::string inactive() { return entry().inactiveThread.c_str(); }

    serviceFixture f{"threadcheck"};
    const std::string folder = "tcfiles";
};

TEST_F(ThreadCheck, FileOlderThan480SecondsIsStale) {
    names({"render"});
    struct {
        int64_t age;
        bool fresh;
    } cases[] = {{0, true}, {479, true}, {480, true}, {481, false}, {86400, false}};
    for (const auto& c : cases) {
        threadFile(inFolder("render"), c.age);
        entry().inactiveThread.assign("earlier");
        EXPECT_EQ(entry().checkThreads(), c.fresh) << c.age;
        EXPECT_EQ(inactive(), c.fresh ? "" : "render") << c.age;
    }
    int64_t written = nowSeconds() - 86400;
    std::string line = "Inactive thread file " + inFolder("render") + " " + statusTimeText(written).c_str() + "\r\n";
    EXPECT_NE(f.errorLog().find(line), std::string::npos) << f.errorLog();
    EXPECT_EQ(lineCount(f.errorLog()), 2); // the two stale ages only
}

TEST_F(ThreadCheck, FolderAsGivenIsTriedBeforeTheSeparator) {
    // D:\tc and render: D:\tcrender first, then D:\tc\render.
    const std::string joined = folder + "render", separated = inFolder("render");
    names({"render"});
    struct {
        int64_t joinedAge, separatedAge; // -1: no such file
        bool fresh;
    } cases[] = {
        {0, -1, true},
        {-1, 0, true},
        {0, 5000, true},  // the first lookup found a file; the second is not made
        {5000, 0, false}, // and its age decides, even when the other one is fresh
    };
    for (const auto& c : cases) {
        fs::remove(joined);
        fs::remove(separated);
        if (c.joinedAge >= 0) threadFile(joined, c.joinedAge);
        if (c.separatedAge >= 0) threadFile(separated, c.separatedAge);
        EXPECT_EQ(entry().checkThreads(), c.fresh) << (&c - cases);
    }
    EXPECT_NE(f.errorLog().find("Inactive thread file " + joined + " "), std::string::npos) << f.errorLog();
}

TEST_F(ThreadCheck, MissingFileIsReportedUnderTheSeparatedName) {
    names({"render"});
    EXPECT_FALSE(entry().checkThreads());
    EXPECT_EQ(inactive(), "render");
    EXPECT_NE(f.errorLog().find("No thread file found:  " + inFolder("render") + "\r\n"), std::string::npos) << f.errorLog();
}

TEST_F(ThreadCheck, FirstStaleNameEndsTheCheck) {
    names({"main", "render", "net"});
    threadFile(inFolder("main"), 10);
    threadFile(inFolder("render"), 481);
    // "net" has no file: were it looked at, it would be reported too.
    EXPECT_FALSE(entry().checkThreads());
    EXPECT_EQ(inactive(), "render");
    EXPECT_EQ(lineCount(f.errorLog()), 1) << f.errorLog();
    EXPECT_EQ(f.errorLog().find("net"), std::string::npos);
}

TEST_F(ThreadCheck, EmptyNameSlotIsSkipped) {
    // Looked up, the empty name would name the folder itself, which is no thread file.
    names({"main", "", "net"});
    threadFile(inFolder("main"), 10);
    threadFile(inFolder("net"), 10);
    EXPECT_TRUE(entry().checkThreads());
    EXPECT_EQ(inactive(), "");
    EXPECT_EQ(f.errorLog(), "");
}

TEST_F(ThreadCheck, NothingConfiguredPassesSilently) {
    struct {
        const char* path;
        std::vector<const char*> threads;
        bool enabled;
    } cases[] = {
        {"tcfiles", {}, true},         // no ThreadToCheck= line
        {"", {"render"}, true},        // no ThreadToCheckPath= line
        {"tcfiles", {"render"}, false}, // no program on this entry
    };
    for (const auto& c : cases) {
        block().ThreadToCheckPath.assign(c.path);
        names(c.threads);
        entry().enabled = c.enabled;
        entry().inactiveThread.clear();
        EXPECT_TRUE(entry().checkThreads()) << (&c - cases);
        EXPECT_EQ(inactive(), "");
    }
    EXPECT_EQ(f.errorLog(), "");
    EXPECT_EQ(f.mainLog(), "");
}

} // namespace
} // namespace kx::test
