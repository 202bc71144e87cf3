// What the administrator is told about the service's own files: the configuration check before
// installing, and the entries that let others write the service's folder or configuration file,
// on scripted access lists.
#include "base/platform_rules.h"
#include "audit/broad_write.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fake_access_lists.h"
#include "service_fixture.h"

namespace kx::test {
namespace {

const std::string loginSid = fakeAccessLists::renderSid;

constexpr uint32_t modify = 0x001301BF;
constexpr uint32_t readExecute = 0x001200A9;

TEST(ExposureWarnings, BroadGroupsAndUnknownAccountsThatMayWrite) {
    struct row {
        accessEntry entry;
        const char* warning; // empty: none
    } const rows[] = {
        {{"S-1-1-0", "\\Everyone", modify, 0, 0},
         "Warning: C:\\kx can be written by Everyone (S-1-1-0); remove the entry with: icacls \"C:\\kx\" /remove:g *S-1-1-0"},
        {{"S-1-5-11", "NT AUTHORITY\\Authenticated Users", modify, 0, 0x10},
         "Warning: C:\\kx can be written by Authenticated Users (S-1-5-11, inherited); remove the entry with: icacls \"C:\\kx\" "
         "/inheritance:d /remove:g *S-1-5-11"},
        {{"S-1-5-32-545", "BUILTIN\\Users", 0x00000004, 0, 0}, "can be written by Users (S-1-5-32-545)"},
        {{"S-1-5-4", "NT AUTHORITY\\INTERACTIVE", 0x40000000, 0, 0}, "can be written by INTERACTIVE (S-1-5-4)"},
        {{"S-1-5-7", "NT AUTHORITY\\ANONYMOUS LOGON", 0x10000000, 0, 0}, "can be written by ANONYMOUS LOGON (S-1-5-7)"},
        {{"S-1-5-21-9-9-9-1234", "", 0x00010000, 0, 0},
         "can be written by an unknown account (S-1-5-21-9-9-9-1234); remove the entry with: icacls \"C:\\kx\" /remove:g "
         "*S-1-5-21-9-9-9-1234"},
        // Reading and running is what every user may do.
        {{"S-1-5-32-545", "BUILTIN\\Users", readExecute, 0, 0}, ""},
        // Denied, or only for what the folder will hold.
        {{"S-1-1-0", "\\Everyone", modify, 1, 0}, ""},
        {{"S-1-5-11", "NT AUTHORITY\\Authenticated Users", modify, 0, 0x08 | 0x10}, ""},
        // The login user (the reinstall marker), administrators, SYSTEM and named accounts.
        {{loginSid, "FARM\\render", modify, 0, 0}, ""},
        {{"S-1-5-32-544", "BUILTIN\\Administrators", 0x101F0000, 0, 0}, ""},
        {{"S-1-5-18", "NT AUTHORITY\\SYSTEM", 0x101F0000, 0, 0}, ""},
        {{"S-1-5-21-1-2-3-1002", "FARM\\admin2", modify, 0, 0}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.entry.sid + " " + std::to_string(r.entry.mask));
        std::vector<std::string> warnings = exposureWarnings("C:\\kx", {r.entry}, true, loginSid);
        if (!*r.warning) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(r.warning), std::string::npos) << warnings[0];
    }
    // One warning per entry, in the list's order.
    std::vector<accessEntry> two = {rows[0].entry, rows[9].entry, rows[1].entry};
    EXPECT_EQ(exposureWarnings("C:\\kx", two, true, loginSid).size(), 2u);
    // Without the login user's SID its entry is still no broad group: no warning.
    EXPECT_TRUE(exposureWarnings("C:\\kx", {rows[9].entry}, true, "").empty());
    // No list at all lets everyone in.
    std::vector<std::string> none = exposureWarnings("C:\\kx\\kxAutostartservice.cfg", {}, false, loginSid);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_NE(none[0].find("has no access list"), std::string::npos);
    EXPECT_NE(none[0].find("icacls \"C:\\kx\\kxAutostartservice.cfg\" /reset"), std::string::npos);
}

TEST(ExposureWarnings, ServiceFolderAndConfigurationAtStart) {
    serviceFixture f("service_checks_start");
    fakeAccessLists lists;
    f.writeCfg("loginUser=render\r\nloginDomain=FARM\r\nloginPassword=x\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n");
    std::string folder = f.service->exeFolder.c_str();
    folder.pop_back();
    std::string cfg = f.service->cfgFile.c_str();
    lists.lists[folder] = {{"S-1-5-11", "NT AUTHORITY\\Authenticated Users", modify, 0, 0x10}, {loginSid, "FARM\\render", modify, 0, 0}};
    lists.lists[cfg] = {{"S-1-1-0", "\\Everyone", modify, 0, 0}};
    f.service->init();
    // Then the local data folder (the fixture's own), which holds no entries here.
    ASSERT_EQ(lists.asked.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lists.asked.begin(), lists.asked.begin() + 2), (std::vector<std::string>{folder, cfg}));
    EXPECT_EQ(lists.asked[2].substr(lists.asked[2].size() - 13), "\\KX_localdata");
    EXPECT_EQ(lists.accounts, std::vector<std::string>{"FARM\\render"});
    std::string errors = f.errorLog();
    int warnings = 0;
    for (std::size_t at = errors.find("] Warning: "); at != std::string::npos; at = errors.find("] Warning: ", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 2) << errors;
    EXPECT_NE(errors.find("Warning: " + folder + " can be written by Authenticated Users (S-1-5-11, inherited)"), std::string::npos);
    EXPECT_NE(errors.find("Warning: " + cfg + " can be written by Everyone (S-1-1-0); remove the entry with: icacls \"" + cfg +
                          "\" /remove:g *S-1-1-0"),
              std::string::npos)
        << errors;
}

// Whoever owns a folder may rewrite its list: only the system, the administrators, the installer
// and the login user are expected.
TEST(ExposureWarnings, OwnersOtherThanTheSystemAdministratorsOrLoginUser) {
    const std::tuple<std::string, std::string, std::string> rows[] = {
        {"S-1-5-18", "NT AUTHORITY\\SYSTEM", ""},
        {"S-1-5-32-544", "BUILTIN\\Administrators", ""},
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", "NT SERVICE\\TrustedInstaller", ""},
        {loginSid, "FARM\\render", ""},
        {"S-1-5-21-1-2-3-1002", "FARM\\jdoe",
         "Warning: C:\\KX_localdata is owned by FARM\\jdoe (S-1-5-21-1-2-3-1002), who can change who may write it; give it to the "
         "administrators with: icacls \"C:\\KX_localdata\" /setowner *S-1-5-32-544"},
        {"S-1-5-21-9-9-9-1234", "", "Warning: C:\\KX_localdata is owned by an unknown account (S-1-5-21-9-9-9-1234)"},
        {"S-1-5-11", "NT AUTHORITY\\Authenticated Users", "is owned by NT AUTHORITY\\Authenticated Users (S-1-5-11)"},
    };
    for (const auto& [sid, account, warning] : rows) {
        std::vector<std::string> warnings = ownerWarnings("C:\\KX_localdata", sid, account, loginSid);
        if (warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << sid << ": " << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << sid;
        EXPECT_NE(warnings[0].find(warning), std::string::npos) << warnings[0];
    }
    // Without the login user's SID its ownership is not known to be expected.
    EXPECT_EQ(ownerWarnings("C:\\KX_localdata", loginSid, "FARM\\render", "").size(), 1u);
    // The account the service runs as made it (a console run by an administrator).
    EXPECT_TRUE(ownerWarnings("C:\\KX_localdata", "S-1-5-21-1-2-3-500", "FARM\\admin", loginSid, "S-1-5-21-1-2-3-500").empty());
    EXPECT_EQ(ownerWarnings("C:\\KX_localdata", "S-1-5-21-1-2-3-500", "FARM\\admin", loginSid, "S-1-5-18").size(), 1u);
}

// The local data folder and the thread-check folders hold the files the service judges: a
// folder a user made beforehand (writable by all, or their own) is warned about like the
// service's own folder; each folder once, missing ones not at all.
TEST(ExposureWarnings, DataAndThreadCheckFoldersAndTheirOwners) {
    fakeAccessLists lists;
    const std::string exe = "C:\\farm\\bin\\win64", data = "C:\\KX_localdata", threads = "D:\\threads", missing = "E:\\gone";
    lists.lists[data] = {{"S-1-5-11", "NT AUTHORITY\\Authenticated Users", modify, 0, 0x10}, {loginSid, "FARM\\render", modify, 0, 0}};
    lists.owners[threads] = {"S-1-5-21-1-2-3-1002", "FARM\\jdoe"};
    lists.failures[missing] = 3;
    const std::string logs = "C:\\farm\\sub\\log";
    lists.lists[logs] = {{"S-1-1-0", "\\Everyone", modify, 0, 0}};
    std::vector<std::string> warnings = serviceFilesWarnings((exe + "\\").c_str(), "C:\\nonexistent\\kx.cfg", "FARM", "render",
                                                             (logs + "\\").c_str(), {data + "\\", threads, data, missing});
    EXPECT_EQ(lists.asked, (std::vector<std::string>{exe, logs, data, threads, missing}));
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Warning: " + logs + " can be written by Everyone (S-1-1-0); remove the entry with: icacls \"" + logs +
                                "\" /remove:g *S-1-1-0",
                            "Warning: " + data + " can be written by Authenticated Users (S-1-5-11, inherited); remove the entry with: icacls \"" +
                                data + "\" /inheritance:d /remove:g *S-1-5-11",
                            "Warning: " + threads + " is owned by FARM\\jdoe (S-1-5-21-1-2-3-1002), who can change who may write it; give it "
                                "to the administrators with: icacls \"" + threads + "\" /setowner *S-1-5-32-544",
                        }));
}

TEST(ExposureWarnings, DataFoldersOfTheConfigurationAtStart) {
    serviceFixture f("service_checks_data_folders");
    fakeAccessLists lists;
    f.writeCfg("loginUser=render\r\nloginDomain=FARM\r\nloginPassword=x\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n"
               "LocalDataFolder=D:\\kxdata\\\r\nThreadToCheckPath=D:\\kxdata\\threads\r\n");
    lists.lists["D:\\kxdata\\threads"] = {{"S-1-1-0", "\\Everyone", modify, 0, 0}};
    f.service->init();
    ASSERT_GE(lists.asked.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lists.asked.end() - 2, lists.asked.end()),
              (std::vector<std::string>{"D:\\kxdata", "D:\\kxdata\\threads"}));
    EXPECT_NE(f.errorLog().find("Warning: D:\\kxdata\\threads can be written by Everyone (S-1-1-0)"), std::string::npos) << f.errorLog();
}

TEST(ExposureWarnings, UnreadableListIsSaidOnceAndNothingElseIsAsked) {
    serviceFixture f("service_checks_unreadable");
    fakeAccessLists lists;
    std::string folder = f.service->exeFolder.c_str();
    folder.pop_back();
    lists.failures[folder] = 5;
    std::vector<std::string> warnings = serviceFilesWarnings(f.service->exeFolder.c_str(), f.service->cfgFile.c_str(), "", "");
    ASSERT_EQ(warnings.size(), 1u); // no configuration file, so only the folder
    EXPECT_EQ(warnings[0], "Warning: the access list of " + folder + " cannot be read (error 5): who may write it is not known");
    EXPECT_TRUE(lists.accounts.empty());
    // A folder that is not there: nothing to say.
    lists.failures[folder] = 3;
    EXPECT_TRUE(serviceFilesWarnings(f.service->exeFolder.c_str(), f.service->cfgFile.c_str(), "", "").empty());
}

// Linux: the owner and mode bits of the service's folder, its configuration file and its log
// folder, each with the line that fixes it.
TEST(ExposureWarnings, LinuxOwnerAndModeWithTheirFixes) {
    // The fix lines are pasted into a root shell: the path stays one word in single quotes, in
    // which the shell expands no variable and runs no command.
    const std::string odd = "/opt/k$HOME`id`'s";
    const std::string oddQuoted = "'/opt/k$HOME`id`'\\''s'";
    const std::tuple<std::string, uint32_t, uint32_t, std::vector<std::string>> cases[] = {
        {"/opt/kx", 0, 040755, {}},
        {"/opt/kx", 0, 0100644, {}},
        {"/opt/kx", 1000, 040755, {"Warning: /opt/kx is owned by uid 1000, not root, who can change it; fix with: chown root: '/opt/kx'"}},
        {"/opt/kx", 0, 040775, {"Warning: /opt/kx can be written by its group (mode 0775); fix with: chmod go-w '/opt/kx'"}},
        {"/opt/kx", 0, 041777, {"Warning: /opt/kx can be written by every account (mode 1777); fix with: chmod go-w '/opt/kx'"}},
        {"/opt/kx", 5, 040757,
         {"Warning: /opt/kx is owned by uid 5, not root, who can change it; fix with: chown root: '/opt/kx'",
          "Warning: /opt/kx can be written by every account (mode 0757); fix with: chmod go-w '/opt/kx'"}},
        {odd, 5, 040770,
         {"Warning: " + odd + " is owned by uid 5, not root, who can change it; fix with: chown root: " + oddQuoted,
          "Warning: " + odd + " can be written by its group (mode 0770); fix with: chmod go-w " + oddQuoted}},
    };
    for (const auto& [path, owner, mode, expected] : cases)
        EXPECT_EQ(modeWarnings(path.c_str(), owner, mode), expected) << path << " " << std::oct << mode;
}

TEST(ExposureWarnings, LinuxChecksTheLogFolderToo) {
    targetSystemScope linuxRulesScope(targetSystem::linuxSystem);
    fakeOwnerModes modes;
    modes.modes = {{"/srv/kx/bin", {0, 040755}}, {"/srv/kx/sub/log", {0, 040777}}};
    std::vector<std::string> warnings = serviceFilesWarnings("/srv/kx/bin/", "/nonexistent/kx.cfg", "", "", "/srv/kx/sub/log/");
    EXPECT_EQ(modes.asked, (std::vector<std::string>{"/srv/kx/bin", "/srv/kx/sub/log"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: /srv/kx/sub/log can be written by every account (mode 0777); fix with: chmod go-w '/srv/kx/sub/log'"}));
}

// The owner and mode bits of a folder on the share: the login user may own it, and the fix names
// the mount, whose options set the mode bits of a CIFS or NFS share.
TEST(ExposureWarnings, OwnerAndModeBitsOnTheShare) {
    const std::string mount = " (on a CIFS or NFS mount, with the mount's options)";
    struct row {
        uint32_t mode, owner;
        int64_t login;
        std::vector<std::string> warnings;
    } const rows[] = {
        {040755, 0, -1, {}},
        {040755, 1001, 1001, {}},
        {040555, 0, 1001, {}},
        {040775, 0, -1, {"Warning: /mnt/kx/bin can be written by its group (mode 0775); fix with: chmod go-w '/mnt/kx/bin'" + mount}},
        {041777, 0, -1, {"Warning: /mnt/kx/bin can be written by every account (mode 1777); fix with: chmod go-w '/mnt/kx/bin'" + mount}},
        {040755, 1002, 1001, {"Warning: /mnt/kx/bin is owned by uid 1002, not root, who can change it; fix with: chown root: '/mnt/kx/bin'" + mount}},
        {040755, 1001, -1, {"Warning: /mnt/kx/bin is owned by uid 1001, not root, who can change it; fix with: chown root: '/mnt/kx/bin'" + mount}},
    };
    for (const row& r : rows)
        EXPECT_EQ(modeWarnings("/mnt/kx/bin", r.owner, r.mode, r.login, true), r.warnings) << std::oct << r.mode << " " << std::dec << r.owner;
}

#ifdef _WIN32
// The share's program folder and "autoload" at start, as the service reads their lists through
// the path it uses; a folder that is not there (a share not reached) is not asked.
TEST(ExposureWarnings, ShareFoldersAtStart) {
    serviceFixture f("service_checks_share");
    fakeAccessLists lists;
    std::string farm = std::filesystem::absolute("service_checks_farm").string();
    std::filesystem::remove_all(farm);
    std::filesystem::create_directories(farm + "\\bin\\win64");
    std::filesystem::create_directories(farm + "\\autoload");
    f.writeCfg("loginUser=render\r\nloginPassword=x\r\nExecutable=debug" + farm + "\\bin\\win(64bit)\\kxClient.exe\r\n"
               "Executable2=debug" + farm + "\\bin\\win64\\kxServer.exe\r\nExecutable3=debugX:\\gone\\bin\\win64\\kxViewer.exe\r\n");
    const std::string bin = farm + "\\bin\\win64", autoload = farm + "\\autoload";
    lists.lists[bin] = {{"S-1-5-11", "NT AUTHORITY\\Authenticated Users", modify, 0, 0}, {loginSid, "\\render", modify, 0, 0}};
    lists.lists[autoload] = {{"S-1-1-0", "\\Everyone", modify, 0, 0x10}};
    f.service->init();
    std::filesystem::remove_all(farm);
    std::string folder = f.service->exeFolder.c_str();
    folder.pop_back();
    // The local data folder is the fixture's own, made by the start.
    EXPECT_EQ(lists.asked, (std::vector<std::string>{folder, f.service->cfgFile.c_str(), folder + "\\KX_localdata", bin, autoload}));
    std::string errors = f.errorLog();
    const std::string why = " (whoever can write the farm share's program folder or its autoload folder runs code as the local system account on every node)\r\n";
    EXPECT_NE(errors.find("] Warning: " + bin + " can be written by Authenticated Users (S-1-5-11); remove the entry with: icacls \"" + bin +
                          "\" /remove:g *S-1-5-11" + why),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("] Warning: " + autoload + " can be written by Everyone (S-1-1-0, inherited)"), std::string::npos) << errors;
    EXPECT_EQ(occurrences(errors, "] Warning: "), 2) << errors;
}
#else
// On Linux the mounted folders' owner and mode bits, read from the folders themselves.
TEST(ExposureWarnings, ShareFoldersOwnerAndMode) {
    targetSystemScope rules(targetSystem::linuxSystem);
    std::string farm = std::filesystem::absolute("service_checks_farm").string();
    std::filesystem::remove_all(farm);
    std::filesystem::create_directories(farm + "/bin/lx64");
    std::filesystem::create_directories(farm + "/autoload");
    ASSERT_EQ(::chmod((farm + "/bin/lx64").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((farm + "/autoload").c_str(), 0777), 0);
    std::vector<std::string> warnings = shareFoldersWarnings({farm + "/bin/lx64/", farm + "/autoload", farm + "/missing"}, "", "");
    std::filesystem::remove_all(farm);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Warning: " + farm + "/autoload can be written by every account (mode 0777); fix with: chmod go-w '" +
                               farm + "/autoload' (on a CIFS or NFS mount, with the mount's options) (whoever can write the farm share's "
                               "program folder or its autoload folder runs code as root on every node)");
}
#endif
// Linux: the data folder may belong to the login user and be written by its group (0770), but
// never by every account, nor belong to a third one.
TEST(ExposureWarnings, LinuxDataFoldersBelongToRootOrTheLoginUser) {
    const std::tuple<uint32_t, uint32_t, std::vector<std::string>> cases[] = {
        {0, 040755, {}},
        {0, 040770, {}},
        {1000, 040700, {}},
        {1000, 040775, {}},
        {1001, 040700,
         {"Warning: /var/lib/kx_localdata is owned by uid 1001, neither root nor the login user, who can change it; fix with: chown "
          "root: '/var/lib/kx_localdata'"}},
        {0, 041777, {"Warning: /var/lib/kx_localdata can be written by every account (mode 1777); fix with: chmod o-w '/var/lib/kx_localdata'"}},
    };
    for (const auto& [owner, mode, expected] : cases)
        EXPECT_EQ(dataFolderModeWarnings("/var/lib/kx_localdata", owner, mode, 1000), expected) << owner << " " << std::oct << mode;
    // Without a login user only root is expected.
    EXPECT_EQ(dataFolderModeWarnings("/var/lib/kx_localdata", 1000, 040700, -1).size(), 1u);
}

TEST(ExposureWarnings, LinuxChecksTheDataFoldersByTheirOwnRules) {
    targetSystemScope linuxRulesScope(targetSystem::linuxSystem);
    fakeAccessLists lists;
    lists.sids["render"] = "1000"; // Linux has no SIDs: the uid
    fakeOwnerModes modes;
    modes.modes = {{"/srv/kx/bin", {0, 040755}}, {"/var/lib/kx_localdata", {1000, 040770}}, {"/srv/threads", {1001, 040777}}};
    std::vector<std::string> warnings =
        serviceFilesWarnings("/srv/kx/bin/", "/nonexistent/kx.cfg", "", "render", nullptr, {"/var/lib/kx_localdata/", "/srv/threads", "/gone"});
    EXPECT_EQ(modes.asked, (std::vector<std::string>{"/srv/kx/bin", "/var/lib/kx_localdata", "/srv/threads", "/gone"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Warning: /srv/threads is owned by uid 1001, neither root nor the login user, who can change it; fix with: chown "
                            "root: '/srv/threads'",
                            "Warning: /srv/threads can be written by every account (mode 0777); fix with: chmod o-w '/srv/threads'",
                        }));
}

TEST(ConfigCheckText, FindingsOfTheFileBesideTheService) {
    serviceFixture f("service_checks_cfg");
    EXPECT_EQ(configCheckText(f.service->cfgFile.c_str()), "");
    f.writeCfg("loginUser=render\r\nloginPassword:Se=cret\r\nExecutable=C:\\farm\\bin\\win64\\kxClient.exe\r\n");
    std::string text = configCheckText(f.service->cfgFile.c_str());
    std::string cfg = f.service->cfgFile.c_str();
    EXPECT_NE(text.find(cfg + ":2: warning: unknown key on line 2"), std::string::npos) << text;
    EXPECT_NE(text.find(cfg + ":3: error: Executable is neither encoded"), std::string::npos) << text;
    EXPECT_NE(text.find(cfg + ": error: no loginPassword"), std::string::npos) << text;
    EXPECT_EQ(text.find("cret"), std::string::npos) << text;
}

#ifndef _WIN32
// "-install" on Linux prints the daemon's verdict on its configuration file with the check's
// findings, and no second warning of other words about the same bits. (The Windows build reads
// no owner and mode bits.)
TEST(ConfigCheckText, LinuxGivesTheDaemonsVerdictOnTheFile) {
    serviceFixture f("service_checks_cfg_rights");
    const std::string cfg = f.service->cfgFile.c_str();
    f.writeCfg("loginUser=render\nchangeUser=0\nExecutable=debug/farm/bin/lx64/kxClient\n");
    targetSystemScope linuxRulesScope(targetSystem::linuxSystem);
    fakeOwnerModes modes;
    modes.modes = {{cfg, {0, 0100660}}};
    std::string text = configCheckText(cfg.c_str());
    EXPECT_NE(text.find(cfg + ": error: Config file refused: its group can write it, and so make the daemon start any program as root: " +
                        cfg + " (fix: chmod go-w '" + cfg + "')\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(serviceFilesWarnings("/srv/kx/bin/", cfg.c_str(), "", ""), std::vector<std::string>{});
    modes.modes = {{cfg, {0, 0100644}}};
    text = configCheckText(cfg.c_str());
    EXPECT_NE(text.find(cfg + ": warning: Config file readable by every local user"), std::string::npos) << text;
}
#endif

} // namespace
} // namespace kx::test
