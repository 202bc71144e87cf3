// The Linux daemon's trust in its configuration file: owner and mode decide whether the file is
// taken (a file someone other than root can change hands that person root), and a file every
// local user can read is taken with a warning. The verdict as a table, then the daemon's read on
// real files (as root, so that the owner can be changed) and through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform_rules.h"
#include "audit/cfg_file_rights.h"
#include "fake_access_lists.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

TEST(CfgFileRights, OwnerAndModeDecide) {
    struct {
        uint32_t uid, mode;
        const char* refusal; // words of the refusal; nullptr: taken
        const char* warning; // words of the warning; nullptr: none
    } cases[] = {
        {0, 0600, nullptr, nullptr},
        {0, 0640, nullptr, nullptr},
        {0, 0400, nullptr, nullptr},
        {0, 0644, nullptr, "readable by every local user"},
        {0, 0660, "its group can write it", nullptr},
        {0, 0602, "every local user can write it", nullptr},
        {0, 0666, "every local user can write it", nullptr},
        {1000, 0600, "not owned by root", nullptr},
        {1000, 0664, "not owned by root", nullptr},
    };
    // A daemon run by an account of its own (a test, a demo) trusts its own files too.
    std::string own, ownWarning;
    judgeCfgFile("/opt/kx/a.cfg", {true, 1000, 0600, 1000}, own, ownWarning);
    EXPECT_EQ(own + ownWarning, "");
    judgeCfgFile("/opt/kx/a.cfg", {true, 1001, 0600, 1000}, own, ownWarning);
    EXPECT_NE(own.find("not owned by root"), std::string::npos) << own;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + std::to_string(c.mode));
        std::string refusal = "left", warning = "left";
        judgeCfgFile("/opt/kx/it's.cfg", {true, c.uid, c.mode, 0}, refusal, warning);
        if (c.refusal) {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("/opt/kx/it's.cfg"), std::string::npos) << refusal;
        } else {
            EXPECT_EQ(refusal, "");
        }
        if (c.warning) {
            EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
            EXPECT_NE(warning.find("(fix: chmod o-r '/opt/kx/it'\\''s.cfg')"), std::string::npos) << warning;
        } else {
            EXPECT_EQ(warning, "");
        }
    }
    // The fix names the file as one shell word.
    std::string refusal, warning;
    judgeCfgFile("/opt/kx/it's.cfg", {true, 1000, 0664, 0}, refusal, warning);
    EXPECT_NE(refusal.find("(fix: chown root:root '/opt/kx/it'\\''s.cfg' && chmod go-w '/opt/kx/it'\\''s.cfg')"), std::string::npos)
        << refusal;
    judgeCfgFile("/opt/kx/a.cfg", {true, 0, 0664, 0}, refusal, warning);
    EXPECT_NE(refusal.find("(fix: chmod go-w '/opt/kx/a.cfg')"), std::string::npos) << refusal;
    // Pasted into a root shell, the fix expands no variable and runs no command of the path.
    judgeCfgFile("/opt/k$HOME`id`'s.cfg", {true, 0, 0644, 0}, refusal, warning);
    EXPECT_NE(warning.find("(fix: chmod o-r '/opt/k$HOME`id`'\\''s.cfg')"), std::string::npos) << warning;
    // Nothing known (Windows): nothing said.
    judgeCfgFile("/opt/kx/a.cfg", {}, refusal, warning);
    EXPECT_EQ(refusal + warning, "");
}

// The facts come from the audit's one read of owner and mode bits, which the broad-write
// warnings use too.
TEST(CfgFileRights, FactsComeFromTheAuditsOwnerAndModeRead) {
    fakeOwnerModes modes;
    modes.modes["/etc/kx/a.cfg"] = {1001, 0100664};
    const cfgFileFacts facts = cfgFileFactsOf("/etc/kx/a.cfg");
    EXPECT_TRUE(facts.known);
    EXPECT_EQ(facts.ownerUid, 1001u);
    EXPECT_EQ(facts.mode, 0664u);
    EXPECT_EQ(facts.daemonUid, static_cast<uint32_t>(geteuid()));
    EXPECT_FALSE(cfgFileFactsOf("/etc/kx/gone.cfg").known);
    EXPECT_EQ(modes.asked, (std::vector<std::string>{"/etc/kx/a.cfg", "/etc/kx/gone.cfg"}));
}

// A new folder of that name for the daemon's configuration, with the data folder it names.
std::filesystem::path cfgFolder(const char* name) {
    const std::filesystem::path folder = std::filesystem::current_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    return folder;
}

// A configuration the daemon takes, its data folder in `folder`.
std::string cfgText(const std::filesystem::path& folder) {
    return "loginUser=render\nchangeUser=0\nExecutable=debug/farm/bin/lx64/kxClient\nLocalDataFolder=" + (folder / "data").string() +
           "/\n";
}

// The daemon's read: a file others could change is not read at all (at the start and at a
// re-read, which keeps the running configuration), one others can read is read with one warning
// per run.
TEST(CfgFileRights, TheDaemonRefusesAFileOthersCanChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    serviceFixture f("cfg_rights");
    namespace fs = std::filesystem;
    const fs::path folder = cfgFolder("cfg_rights_files");
    const std::string cfgPath = (folder / "kxAutostartservice.cfg").string();
    const std::string text = cfgText(folder);
    auto writeCfg = [&](const std::string& content, uid_t owner, mode_t mode) {
        writeFile(cfgPath, content);
        ASSERT_EQ(chown(cfgPath.c_str(), owner, 0), 0);
        ASSERT_EQ(chmod(cfgPath.c_str(), mode), 0);
    };
    targetSystemScope rules(targetSystem::linuxSystem);
    f.service->cfgFile.assign(cfgPath.c_str());

    struct {
        uid_t owner;
        mode_t mode;
        bool read;
        const char* line;
    } cases[] = {
        {0, 0600, true, nullptr},
        {0, 0666, false, "Config file refused: every local user can write it"},
        {0, 0620, false, "Config file refused: its group can write it"},
        {65534, 0600, false, "Config file refused: it is not owned by root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "root 0600");
        writeFile(f.path("kxAutostartservice_Errors.log"), "");
        writeCfg(text, c.owner, c.mode);
        resetCfg(f.service->cfg);
        EXPECT_EQ(f.service->readCfg(false), c.read) << f.errorLog();
        if (c.line) {
            EXPECT_NE(f.errorLog().find(c.line), std::string::npos) << f.errorLog();
            EXPECT_EQ(f.service->cfgFailure, runFailureCfgInvalid);
            EXPECT_TRUE(f.service->cfg.loginUser.isEmpty()) << "read although refused";
        }
    }

    // A re-read of a file that became writable by others keeps the running configuration.
    writeCfg(text, 0, 0600);
    ASSERT_TRUE(f.service->readCfg(false));
    writeCfg("loginUser=mallory\nchangeUser=0\nExecutable=debug/tmp/evil\n", 0, 0646);
    EXPECT_FALSE(f.service->rereadCfg());
    EXPECT_STREQ(f.service->cfg.loginUser.c_str(), "render");
    EXPECT_NE(f.errorLog().find("the running configuration stays:  Config file refused: every local user can write it"),
              std::string::npos)
        << f.errorLog();

    // Readable by every local user: read, with one warning in the run.
    writeFile(f.path("kxAutostartservice_Errors.log"), "");
    writeCfg(text, 0, 0644);
    EXPECT_TRUE(f.service->readCfg(false));
    EXPECT_TRUE(f.service->rereadCfg());
    EXPECT_EQ(occurrences(f.errorLog(), "Config file readable by every local user"), 1) << f.errorLog();
    fs::remove_all(folder);
}

// The Debian package installs the configuration beside the daemon as a link into /etc: the file
// behind the link is judged and read, as the read opens it (the link's own bits, 0777, would
// refuse the configuration of every packaged node).
TEST(CfgFileRights, TheDaemonJudgesTheFileBehindALink) {
    serviceFixture f("cfg_rights_link");
    namespace fs = std::filesystem;
    const fs::path folder = cfgFolder("cfg_rights_link_files");
    fs::create_directories(folder / "etc");
    const std::string target = (folder / "etc" / "kxAutostartservice.cfg").string();
    const std::string link = (folder / "kxAutostartservice.cfg").string();
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    targetSystemScope rules(targetSystem::linuxSystem);
    f.service->cfgFile.assign(link.c_str());
    struct {
        mode_t mode;
        bool read;
    } cases[] = {{0600, true}, {0640, true}, {0646, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        writeFile(f.path("kxAutostartservice_Errors.log"), "");
        writeFile(target, cfgText(folder));
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        resetCfg(f.service->cfg);
        EXPECT_EQ(f.service->readCfg(false), c.read) << f.errorLog();
        EXPECT_EQ(f.errorLog().find("Config file refused") == std::string::npos, c.read) << f.errorLog();
        EXPECT_EQ(f.service->cfg.loginUser.isEmpty(), !c.read);
        const cfgFileFacts facts = cfgFileFactsOf(link.c_str());
        EXPECT_TRUE(facts.known);
        EXPECT_EQ(facts.mode, static_cast<uint32_t>(c.mode));
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace kx::test
