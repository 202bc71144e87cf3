// The real mount system of a Linux machine: mount(8) run and waited for, the kernel's mount
// table read back. The mount is a bind mount of a folder of the test's own, so it needs root and
// a machine that lets it mount; otherwise the test says why it skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/run_command_posix.h"
#include "service/share_mount.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

bool isMountPoint(const std::string& table, const std::string& folder) {
    for (const mountEntry& e : parseMountInfo(table))
        if (e.mountPoint == folder) return true;
    return false;
}

// What a test made as root, removed however the test ends (a failed assertion returns early): a
// mount left behind, or the credentials folder under /run left open with a password file in it,
// would make every later run on this machine fail.
class madeAsRoot {
public:
    madeAsRoot() = default;
    madeAsRoot(const madeAsRoot&) = delete;
    madeAsRoot& operator=(const madeAsRoot&) = delete;
    ~madeAsRoot() {
        std::string table, reason;
        for (const std::string& folder : mounts)
            if (platformMountSystem()->mountTable(table, reason) && isMountPoint(table, folder))
                runCommand("umount", {folder}, mountTimeoutMs, reason);
        std::error_code error;
        for (const std::string& file : files) fs::remove(file, error);
        for (const std::string& folder : folders) fs::remove_all(folder, error);
    }
    std::vector<std::string> mounts;  // unmounted first, when still mounted
    std::vector<std::string> files;   // then these files
    std::vector<std::string> folders; // then these folders, with all they hold
};

TEST(RealMount, ABindMountAppearsInTheMountTableAndGoesAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root; these tests run as uid " << geteuid();
    mountSystem* sys = platformMountSystem();
    ASSERT_NE(sys, nullptr);
    fs::path root = fs::current_path() / "real_mount";
    fs::remove_all(root);
    madeAsRoot made;
    made.folders.push_back(root.string());
    fs::create_directories(root / "share");
    std::ofstream(root / "share" / "kxClient") << "stand-in";
    const std::string share = (root / "share").string();
    const std::string folder = (root / "mnt with blank" / "KXNetShare").string();

    std::string reason, table;
    ASSERT_TRUE(sys->createFolder(folder, reason)) << reason;
    ASSERT_TRUE(sys->mountTable(table, reason)) << reason;
    EXPECT_FALSE(isMountPoint(table, folder));

    made.mounts.push_back(folder);
    if (!sys->runMount({"--bind", share, folder}, mountTimeoutMs, reason))
        GTEST_SKIP() << "this machine does not let root mount here: " << reason;
    ASSERT_TRUE(sys->mountTable(table, reason)) << reason;
    EXPECT_TRUE(isMountPoint(table, folder)) << table;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "kxClient"));

    std::string unmountReason;
    EXPECT_TRUE(runCommand("umount", {folder}, mountTimeoutMs, unmountReason)) << unmountReason;
    ASSERT_TRUE(sys->mountTable(table, reason)) << reason;
    EXPECT_FALSE(isMountPoint(table, folder));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "kxClient"));
    fs::remove_all(root);
}

TEST(RealMount, AFolderThatCannotBeMadeSaysWhy) {
    std::string reason;
    fs::path file = fs::current_path() / "real_mount_file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(platformMountSystem()->createFolder((file / "below").string(), reason));
    EXPECT_NE(reason.find("cannot create " + (file / "below").string()), std::string::npos) << reason;
}

// The credentials file for one mount: a new name in a folder only root may enter, mode 0600,
// owner root, deleted after the mount. A folder others may enter is not used.
TEST(RealMount, CredentialsFileOnlyRootCanRead) {
    if (geteuid() != 0) GTEST_SKIP() << "the credentials folder under /run is root's; these tests run as uid " << geteuid();
    const std::string folder = "/run/kxAutostartservice";
    const bool existed = fs::exists(folder);
    madeAsRoot made;
    if (!existed) made.folders.push_back(folder);
    mountSystem* sys = platformMountSystem();
    std::string path, reason;
    ASSERT_TRUE(sys->writeCredentials("password=TopSecret7\n", path, reason)) << reason;
    made.files.push_back(path);
    EXPECT_EQ(path.rfind(folder + "/share-", 0), 0u) << path;
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "password=TopSecret7\n");
    std::string second;
    ASSERT_TRUE(sys->writeCredentials("password=x\n", second, reason)) << reason;
    made.files.push_back(second);
    EXPECT_NE(second, path) << "a name given out twice";
    sys->removeCredentials(path);
    sys->removeCredentials(second);
    EXPECT_FALSE(fs::exists(path));

    if (!existed) {
        // Opened up by someone: refused, nothing written.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        std::string refused;
        EXPECT_FALSE(sys->writeCredentials("password=x\n", refused, reason));
        if (!refused.empty()) made.files.push_back(refused);
        EXPECT_NE(reason.find("is not a folder that only this service may use"), std::string::npos) << reason;
        EXPECT_TRUE(fs::is_empty(folder));
        fs::remove(folder);
    }
}

} // namespace
} // namespace kx::test
