// The Linux side of the login user's folder rights, on real folders: the data folder the daemon
// creates as root is given to the login user, who could not write its thread-check files there
// otherwise. Needs root (to give a folder away); says so when it skips.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/code_page.h"
#include "base/access_rights.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(AccessRightsPosix, TheDataFolderGoesToTheLoginUserNeverThroughALink) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root; these tests run as uid " << geteuid();
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    char pattern[] = "/tmp/kxrightsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string data = root + "/kx_localdata";
    EXPECT_TRUE(createFolderForUser(systemWideOf(data.c_str()), wstr100(systemWideOf("nobody")), false));
    struct stat info;
    ASSERT_EQ(stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
    EXPECT_EQ(info.st_gid, nobody->pw_gid);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    // A link at the folder's name is not followed: what it leads to stays root's.
    const std::string target = root + "/elsewhere";
    ASSERT_TRUE(fs::create_directory(target));
    const std::string link = root + "/linked";
    fs::create_directory_symlink(target, link);
    EXPECT_FALSE(createFolderForUser(systemWideOf(link.c_str()), wstr100(systemWideOf("nobody")), false));
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);

    EXPECT_TRUE(fs::is_empty(target));

    // An unknown user is an error; the new folder stays root's.
    const std::string other = root + "/other";
    EXPECT_FALSE(createFolderForUser(systemWideOf(other.c_str()), wstr100(systemWideOf("no-such-user-kx")), false));
    ASSERT_EQ(stat(other.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    fs::remove_all(root);
}

} // namespace
} // namespace kx
