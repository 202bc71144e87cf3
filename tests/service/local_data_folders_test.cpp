// The folders the service creates after reading its configuration: the cache folders beside the
// service and the machine's local data folder, with the login user's rights when they are new.
// The drive letters, the "SystemDrive" value and the rights call are scripted; the folders are
// real (flat names with backslashes in the working folder on the build host).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "service/local_data_folders.h"
#include "service_fixture.h"
#ifdef _WIN32
#include "fake_security_system_win.h"
#include "win_test_files.h"
#endif

namespace kx::test {
namespace {

struct rightsRequest {
    std::string path;
    std::u16string user;
    bool keepExisting;
    bool operator==(const rightsRequest&) const = default;
};
std::ostream& operator<<(std::ostream& out, const rightsRequest& r) {
    out << r.path << " user of " << r.user.size() << " characters keep=" << r.keepExisting;
    return out;
}

std::string narrowText(const wstr500& w) {
    std::string s;
    for (int i = 0; i < w.length; ++i) s += static_cast<char>(w[i]);
    return s;
}

// The scripted machine: its drive letters, its "SystemDrive" value (unset when null) and what
// the creation with rights was asked for (the folder is made as any other).
uint32_t drives = 0;
const char* systemDrive = nullptr;
std::vector<rightsRequest> requests;

const localDataCalls scriptedCalls{
    [] { return drives; },
    [](const wstr500& path, const wstr100& user, bool keepExisting) {
        requests.push_back({narrowText(path), std::u16string(user.c_str(), user.length), keepExisting});
        return createFolderRecursive(str500(narrowText(path).c_str()));
    },
};

const systemInfoSource scriptedInfo{
    [](char* buffer, uint32_t capacity) { return platformSystemInfo().computerName(buffer, capacity); },
    [](const char* name, char* buffer, uint32_t capacity) {
        if (std::strcmp(name, "SystemDrive") != 0) return platformSystemInfo().environmentValue(name, buffer, capacity);
        if (!systemDrive || capacity == 0) return false;
        std::strncpy(buffer, systemDrive, capacity - 1);
        buffer[capacity - 1] = 0;
        return true;
    },
    [](char* buffer, uint32_t capacity) { return platformSystemInfo().userName(buffer, capacity); },
};

std::u16string u16(const char* s) {
    std::u16string r;
    for (; *s; ++s) r += static_cast<char16_t>(*s);
    return r;
}

// A service in its own folder whose machine has no drive C: and whose "SystemDrive" points into
// that folder, so that the default local data folder lands there too.
class dataFolders {
public:
    explicit dataFolders(const std::string& name) : f(name) {
        drives = 0;
        drive = f.folder + "\\drive";
        systemDrive = drive.c_str();
        requests.clear();
        setLocalDataCalls(&scriptedCalls);
        setSystemInfoSource(&scriptedInfo);
        f.service->cfg.writeLogFile = true;
        f.service->cfg.loginUser.assign("render");
        exeFolder = f.service->exeFolder.c_str();
        defaultData = drive + "\\KX_localdata\\";
#ifdef _WIN32
        security.accounts[L"render"] = sidOf(5, {21, 100, 200, 300, 1002});
        security.accounts[std::wstring(100, L'u')] = sidOf(5, {21, 100, 200, 300, 1003});
#endif
    }
    ~dataFolders() {
        setLocalDataCalls(nullptr);
        setSystemInfoSource(nullptr);
        systemDrive = nullptr;
        removeAll();
    }
    void setExecutable(const char* exe) { f.service->cfg.programs[0].Executable.assign(exe); }

    // Everything the test made: on the build host the backslashes are part of flat names.
    void removeAll() {
#ifdef _WIN32
        std::filesystem::remove_all(f.folder);
#else
        std::string prefix = f.folder + "\\";
        std::vector<std::filesystem::path> made;
        for (auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) made.push_back(entry.path());
        for (auto& path : made) std::filesystem::remove_all(path);
#endif
    }

#ifdef _WIN32
    // The cache roots' rights look the login user up: the users of these tests are known.
    fakeSecuritySystem security;
#endif
    serviceFixture f;
    std::string drive;
    std::string exeFolder;
    std::string defaultData;
};

TEST(LocalDataFolders, DefaultFolder) {
    const std::vector<std::tuple<uint32_t, const char*, const char*>> cases = {
        {1u << 2, "D:", "C:\\KX_localdata\\"},
        {(1u << 2) | (1u << 3), "", "C:\\KX_localdata\\"},
        {0, "D:", "D:\\KX_localdata\\"},
        {~(1u << 2), "E:", "E:\\KX_localdata\\"},
        {1u << 3, "", "C:\\KX_localdata\\"},
        {0, "", "C:\\KX_localdata\\"},
    };
    for (auto& [mask, drive, expected] : cases) EXPECT_STREQ(defaultLocalDataFolder(mask, str250(drive)).c_str(), expected) << mask << drive;
}

TEST(LocalDataFolders, CreatedOnceWithTheLoginUser) {
    dataFolders d("ldf_client");
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    d.f.service->createLocalDataFolders();
    const std::u16string user = u"render";
    // The cache folders get their protected lists elsewhere (cache_root.h); only the data folder
    // goes through the login user's folder rights.
    std::vector<rightsRequest> expected = {
        {d.defaultData, user, false},
    };
    EXPECT_EQ(requests, expected);
    std::vector<std::string> made = {d.exeFolder + "lc64", d.exeFolder + "lc64\\lib", d.exeFolder + "tc", d.defaultData};
    for (auto& path : made) EXPECT_TRUE(fileExists(path)) << path;
    std::string log = d.f.mainLog();
    for (auto& path : made) EXPECT_NE(log.find("] Creating folder...   " + path + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(d.f.errorLog(), "");
}

TEST(LocalDataFolders, NothingWithoutAnExecutable) {
    dataFolders d("ldf_none");
    d.f.service->cfg.programs[0].LocalDataFolder.assign((d.f.folder + "\\data").c_str());
    d.f.service->cfg.programs[1].Executable.assign("X:\\farm\\bin\\win64\\kxServer.exe");
    d.f.service->createLocalDataFolders();
    EXPECT_TRUE(requests.empty());
    for (const char* name : {"lc64", "tc", "data"}) EXPECT_FALSE(fileExists(d.exeFolder + name)) << name;
    EXPECT_FALSE(fileExists(d.defaultData));
}

// applyCfg creates the folders once the entries know their programs: the server flag of the
// first entry decides how the data folder's rights are set.
TEST(LocalDataFolders, FromApplyCfgAfterTheEntries) {
    const std::vector<std::tuple<const char*, bool>> cases = {
        {"X:\\farm\\bin\\win64\\kxServer.exe", true},
        {"X:\\farm\\bin\\win64\\kxClient.exe", false},
    };
    for (auto& [exe, keep] : cases) {
        dataFolders d("ldf_apply");
        d.setExecutable(exe);
        ASSERT_TRUE(d.f.service->applyCfg(true)) << exe;
        ASSERT_EQ(requests.size(), 1u) << exe;
        EXPECT_EQ(requests[0], (rightsRequest{d.defaultData, u"render", keep})) << exe;
    }
    dataFolders d("ldf_apply_none");
    ASSERT_TRUE(d.f.service->applyCfg(true));
    EXPECT_TRUE(requests.empty());
}

TEST(LocalDataFolders, ConfiguredFolderAndUser) {
    dataFolders d("ldf_cfg");
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    std::string data = d.f.folder + "\\data\\node";
    d.f.service->cfg.programs[0].LocalDataFolder.assign(data.c_str());
    std::string longUser(120, 'u');
    d.f.service->cfg.loginUser.assign(longUser.c_str());
    d.f.service->createLocalDataFolders();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (rightsRequest{data, u16(longUser.substr(0, 100).c_str()), false}));
    EXPECT_TRUE(fileExists(data));
    EXPECT_FALSE(fileExists(d.defaultData));

    // Existing folders keep their rights and are not announced again.
    requests.clear();
    std::string log = d.f.mainLog();
    d.f.service->createLocalDataFolders();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(d.f.mainLog(), log);
    EXPECT_EQ(d.f.errorLog(), "");

    // No login user: the rights call is made with an empty one.
    dataFolders n("ldf_nouser");
    n.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    n.f.service->cfg.loginUser.clear();
    n.f.service->createLocalDataFolders();
    ASSERT_EQ(requests.size(), 1u);
    for (auto& request : requests) EXPECT_EQ(request.user, u"");
}

#ifdef _WIN32
// The user name reaches the wide call through the ANSI code page: byte by byte, 0xE9 would
// become the character 0xFFE9.
TEST(LocalDataFolders, UserInTheCodePage) {
    dataFolders d("ldf_acp");
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    d.f.service->cfg.loginUser.assign("Ren\xE9");
    d.f.service->createLocalDataFolders();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].user.size(), 4u);
    EXPECT_EQ(requests[0].user.substr(0, 3), u"Ren");
    EXPECT_NE(requests[0].user[3], u'\xFFE9');
}
#endif

// A cache root that is a link (to a folder of another account) gets nothing made inside it: the
// copy refused it, but "lib" was once still created wherever the link led.
TEST(LocalDataFolders, NothingIsCreatedInsideACacheRootThatIsALink) {
    dataFolders d("ldf_linked");
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    const std::string elsewhere = d.f.folder + "_elsewhere";
    std::filesystem::create_directories(elsewhere);
#ifdef _WIN32
    ASSERT_TRUE(makeFolderLink(d.exeFolder + "lc64", elsewhere));
#else
    std::filesystem::create_directory_symlink(std::filesystem::absolute(elsewhere), d.exeFolder + "lc64");
#endif
    d.f.service->createLocalDataFolders();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(occurrences(d.f.errorLog(), "Cache folder refused:  " + d.exeFolder + "lc64 is a link\r\n"), 1) << d.f.errorLog();
    EXPECT_TRUE(fileExists(d.exeFolder + "tc"));
#ifdef _WIN32
    removeFolderLink(d.exeFolder + "lc64");
#else
    std::filesystem::remove(d.exeFolder + "lc64");
#endif
    std::filesystem::remove_all(elsewhere);
}

// A link at the data folder's name (a user's, made before the service's first start) is refused
// with one line: the service neither creates nor gives rights to anything through it.
TEST(LocalDataFolders, ADataFolderThatIsALinkIsRefused) {
    dataFolders d("ldf_data_link");
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    const std::string elsewhere = d.f.folder + "_data_elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(d.drive);
    const std::string link = d.defaultData.substr(0, d.defaultData.size() - 1);
#ifdef _WIN32
    ASSERT_TRUE(makeFolderLink(link, elsewhere));
#else
    std::filesystem::create_directory_symlink(std::filesystem::absolute(elsewhere), link);
#endif
    d.f.service->createLocalDataFolders();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    const std::string errors = d.f.errorLog();
    EXPECT_EQ(occurrences(errors, "Local data folder refused:  " + d.defaultData + " is a link\r\n"), 1) << errors;
    EXPECT_EQ(lineCount(errors), 1) << errors;
#ifdef _WIN32
    removeFolderLink(link);
#else
    std::filesystem::remove(link);
#endif
    std::filesystem::remove_all(elsewhere);
}

TEST(LocalDataFolders, CacheFolderThatCannotBeMade) {
    dataFolders d("ldf_blocked");
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    writeFile(d.exeFolder + "lc64", "a file where the cache belongs");
    d.f.service->createLocalDataFolders();
    std::vector<rightsRequest> expected = {
        {d.defaultData, u"render", false},
    };
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(fileExists(d.exeFolder + "tc"));
    EXPECT_FALSE(fileExists(d.exeFolder + "lc64\\lib"));
    std::string errors = d.f.errorLog();
    // The message, the path and the system's reason.
    std::string line = "] Unable to create folder " + d.exeFolder + "lc64 ";
    std::size_t at = errors.find(line);
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_GT(errors.find("\r\n", at), at + line.size()) << errors;
    EXPECT_EQ(lineCount(errors), 1);
}

#ifndef _WIN32
// With drive C: the default lies on it whatever "SystemDrive" says. On the build host that is a
// flat name in the working folder; under Wine it would be the prefix's own drive.
TEST(LocalDataFolders, DriveCPresent) {
    dataFolders d("ldf_drive_c");
    drives = 1u << 2;
    d.setExecutable("X:\\farm\\bin\\win64\\kxClient.exe");
    std::filesystem::remove_all("C:\\KX_localdata\\");
    d.f.service->createLocalDataFolders();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "C:\\KX_localdata\\");
    EXPECT_FALSE(fileExists(d.defaultData));
    std::filesystem::remove_all("C:\\KX_localdata\\");
}
#endif

#ifndef _WIN32
// An unknown loginUser on Linux: the data folder is made but cannot be given to that user, and
// the line names the user, not "No such file or directory" of a folder that is there.
TEST(LocalDataFolders, AnUnknownLoginUserIsNamedAsTheReason) {
    serviceFixture f("ldf_unknown_user");
    targetSystemScope rules(targetSystem::linuxSystem);
    const std::string data = (std::filesystem::current_path() / "ldf_unknown_user_data").string() + "/";
    std::filesystem::remove_all(data);
    f.service->cfg.loginUser.assign("kx-no-such-user");
    EXPECT_FALSE(f.service->createFolderWithRights(str500(data.c_str()), false));
    EXPECT_TRUE(std::filesystem::is_directory(data));
    const std::string errors = f.errorLog();
    EXPECT_EQ(occurrences(errors, "] Unable to set the rights of folder " + data + " no local account is named kx-no-such-user (loginUser=)\r\n"), 1)
        << errors;
    EXPECT_EQ(lineCount(errors), 1) << errors;
    std::filesystem::remove_all(data);
}
#endif

} // namespace
} // namespace kx::test
