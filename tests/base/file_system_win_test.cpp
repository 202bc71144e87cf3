// The file-system calls on real folders under a temporary root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/file_system.h"
#include "base/win.h"
#include "virtual_clock.h"
#include "win_test_files.h"

namespace kx {
namespace {

using namespace kx::test;

class WinFiles : public tempTreeTest {
protected:
    WinFiles() : tempTreeTest("kxfs") {}
    static std::string read(const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
        char buffer[256];
        DWORD got = 0;
        std::string content;
        while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) content.append(buffer, got);
        CloseHandle(file);
        return content;
    }
    static void makeReadOnly(const std::string& path) { ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)); }
};

// A drive letter that this machine does not have.
std::string missingDrive() {
    DWORD drives = GetLogicalDrives();
    for (int i = 25; i >= 3; --i)
        if (!(drives & (1u << i))) return std::string(1, static_cast<char>('A' + i)) + ":\\";
    return "";
}

TEST_F(WinFiles, FolderExistsEdgeCases) {
    write(at("file.txt"), "x");
    struct {
        std::string path;
        bool result;
    } cases[] = {
        {"", false},
        {"C:", false},  // too short, though the drive exists
        {root, true},
        {root + "\\", true},
        {root + "/", true},
        {at("file.txt"), false},
        {at("file.txt") + "\\", false},
        {at("missing"), false},
        {at("missing") + "\\", false},
        // Drive roots are asked for as such; the copy engine climbs to them near the top of a drive.
        {"C:\\", true},
        {"c:\\", true},
        {"C:/", true},
        {missingDrive(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderExists(c.path.c_str()), c.result) << c.path;
        EXPECT_EQ(folderExists(str250(c.path.c_str())), c.result) << c.path;
        EXPECT_EQ(folderExists(str500(c.path.c_str())), c.result) << c.path;
    }
    EXPECT_FALSE(folderExists(static_cast<const char*>(nullptr)));
}

// Wine reaches \\server\share through the folder dosdevices\unc\server\share of its prefix, so a
// share root can be made for the test.
TEST_F(WinFiles, FolderExistsOfAShareRoot) {
    const char* prefix = std::getenv("KX_WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "the share is made through the Wine prefix";
    std::string unc = "Z:" + std::string(prefix) + "/dosdevices/unc";
    for (char& c : unc)
        if (c == '/') c = '\\';
    bool madeUnc = CreateDirectoryA(unc.c_str(), nullptr) != 0;
    std::string server = "kxsrv" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA((unc + "\\" + server).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((unc + "\\" + server + "\\share").c_str(), nullptr));
    std::string share = "\\\\" + server + "\\share";
    struct {
        std::string path;
        bool result;
    } cases[] = {
        {share, true},
        {share + "\\", true},
        {"\\\\" + server + "\\other\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(folderExists(c.path.c_str()), c.result) << c.path;
    removeTree(unc + "\\" + server);
    if (madeUnc) {
        EXPECT_TRUE(RemoveDirectoryA(unc.c_str()));
    }
}

TEST_F(WinFiles, CreateFolderRecursive) {
    std::string nested = at("a\\b\\c");
    EXPECT_TRUE(createFolderRecursive(str500(nested.c_str())));
    EXPECT_TRUE(folderExists(at("a").c_str()));
    EXPECT_TRUE(folderExists(at("a\\b").c_str()));
    EXPECT_TRUE(folderExists(nested.c_str()));
    EXPECT_TRUE(createFolderRecursive(nested.c_str()));  // already there

    std::string trailing = at("d\\e\\");
    EXPECT_TRUE(createFolderRecursive(str250(trailing.c_str())));
    EXPECT_TRUE(folderExists(trailing.c_str()));

    // Under a file nothing can be created.
    write(at("f"), "x");
    EXPECT_FALSE(createFolderRecursive(at("f\\g\\h").c_str()));
    EXPECT_FALSE(exists(at("f\\g")));

    // A drive root counts as created without asking the system, even a drive that is missing.
    EXPECT_TRUE(createFolderRecursive("C:\\"));
    std::string drive = missingDrive();
    ASSERT_FALSE(drive.empty());
    EXPECT_TRUE(createFolderRecursive(drive.c_str()));
    EXPECT_FALSE(createFolderRecursive((drive + "sub").c_str()));
}

TEST_F(WinFiles, RenameReplacesAReadOnlyTarget) {
    std::string from = at("new.exe"), to = at("old.exe");
    write(from, "fresh");
    write(to, "stale content");
    makeReadOnly(to);
    EXPECT_TRUE(renameFile(str500(from.c_str()), str500(to.c_str())));
    int64_t size = 0;
    EXPECT_TRUE(fileInfo(to.c_str(), nullptr, &size));
    EXPECT_EQ(size, 5);
    EXPECT_FALSE(exists(from));
}

TEST_F(WinFiles, RenameWithoutSourceKeepsTheTarget) {
    std::string to = at("keep.exe");
    write(to, "keep");
    EXPECT_FALSE(renameFile(at("absent.exe").c_str(), to.c_str()));
    int64_t size = 0;
    EXPECT_TRUE(fileInfo(to.c_str(), nullptr, &size));
    EXPECT_EQ(size, 4);

    // A folder in the way is not a file and is left alone; the move fails.
    std::string from = at("x.exe");
    write(from, "x");
    ASSERT_TRUE(CreateDirectoryA(at("dir.exe").c_str(), nullptr));
    EXPECT_FALSE(renameFile(from.c_str(), at("dir.exe").c_str()));
    EXPECT_TRUE(folderExists(at("dir.exe").c_str()));
    EXPECT_TRUE(exists(from));
}

// The target is replaced in one step: a source held open without delete sharing cannot be
// moved, and the target keeps its content and its read-only flag.
TEST_F(WinFiles, RenameOfALockedSourceKeepsTheTarget) {
    std::string from = at("new.exe"), to = at("old.exe");
    write(from, "fresh");
    write(to, "stale content");
    makeReadOnly(to);
    HANDLE held = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(renameFile(from.c_str(), to.c_str()));
    CloseHandle(held);
    EXPECT_EQ(read(to), "stale content");
    EXPECT_EQ(GetFileAttributesA(to.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(read(from), "fresh");

    EXPECT_TRUE(renameFile(from.c_str(), to.c_str()));
    EXPECT_EQ(read(to), "fresh");
    EXPECT_FALSE(exists(from));
}

TEST_F(WinFiles, SetFileTimesReadsBack) {
    std::string file = at("t.bin");
    write(file, "ab");
    for (int64_t seconds : {int64_t{1700000000}, int64_t{946684800}, int64_t{4102444800}}) {
        EXPECT_TRUE(setFileTimes(file.c_str(), seconds));
        int64_t time = 0, size = 0;
        EXPECT_TRUE(fileInfo(file.c_str(), &time, &size));
        EXPECT_EQ(time, seconds);
        EXPECT_EQ(size, 2);
    }

    test::virtualClock clock(1600000123);
    setClock(&clock);
    bool set = setFileTimes(str250(file.c_str()));
    setClock(nullptr);
    EXPECT_TRUE(set);
    int64_t time = 0;
    EXPECT_TRUE(fileInfo(file.c_str(), &time, nullptr));
    EXPECT_EQ(time, 1600000123);

    EXPECT_FALSE(setFileTimes(at("missing").c_str(), 1700000000));
}

TEST_F(WinFiles, DeleteFileForce) {
    std::string file = at("ro.dll");
    write(file, "x");
    makeReadOnly(file);
    EXPECT_FALSE(DeleteFileA(file.c_str()));  // the plain delete is refused
    EXPECT_TRUE(deleteFileForce(str250(file.c_str())));
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(deleteFileForce(file.c_str()));  // absent counts as deleted
    EXPECT_TRUE(deleteFileForce(str500(at("never").c_str())));

    ASSERT_TRUE(CreateDirectoryA(at("folder").c_str(), nullptr));
    EXPECT_FALSE(deleteFileForce(at("folder").c_str()));
    EXPECT_TRUE(folderExists(at("folder").c_str()));
}

// Only a missing file or folder counts as absent. A file past the old length limit is reached
// through its long form; one whose long form does not fit is not known to be absent and stays.
// A folder is neither deleted nor changed.
TEST_F(WinFiles, DeleteFileForceTellsAbsentFromUnknown) {
    write(at("f.txt"), "x");
    std::string folder = root;
    while (folder.size() < 280) {
        folder += "\\" + std::string(40, 'q');
        ASSERT_TRUE(CreateDirectoryW(wideChars(longPath(wide(folder))), nullptr));
    }
    std::string deep = folder + "\\deep.txt";
    write(deep, "deep");
    struct {
        std::string path;
        bool result;
    } cases[] = {
        {at("missing.txt"), true},
        {at("missing\\x.txt"), true},
        {at("f.txt\\x"), true},
        {deep, true},
        {folder + "\\" + std::string(497 - folder.size(), 'z'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(deleteFileForce(c.path.c_str()), c.result) << c.path;
    EXPECT_FALSE(exists(deep));
    EXPECT_TRUE(exists(at("f.txt")));

    std::string hidden = at("hidden");
    ASSERT_TRUE(CreateDirectoryA(hidden.c_str(), nullptr));
    ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(GetFileAttributesA(hidden.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(deleteFileForce(hidden.c_str()));
    EXPECT_EQ(GetFileAttributesA(hidden.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(WinFiles, FileInfo) {
    std::string file = at("data.bin");
    write(file, "123456789");
    ASSERT_TRUE(setFileTimes(file.c_str(), 1710000000));
    ASSERT_TRUE(CreateDirectoryA(at("sub").c_str(), nullptr));

    int64_t time = -1, size = -1;
    EXPECT_TRUE(fileInfo(file.c_str(), &time, &size));
    EXPECT_EQ(time, 1710000000);
    EXPECT_EQ(size, 9);
    size = -1;
    EXPECT_TRUE(fileInfo(str250(file.c_str()), nullptr, &size));
    EXPECT_EQ(size, 9);
    EXPECT_TRUE(fileInfo(str500(file.c_str()), nullptr, nullptr));

    for (const std::string& path : {at("sub"), at("sub") + "\\", at("missing.bin"), std::string()}) {
        time = -1, size = -1;
        EXPECT_FALSE(fileInfo(path.c_str(), &time, &size)) << path;
        EXPECT_EQ(time, 0) << path;
        EXPECT_EQ(size, 0) << path;
        EXPECT_FALSE(fileInfo(path.c_str(), nullptr, nullptr)) << path;
        time = -1, size = -1;
        EXPECT_FALSE(fileInfoW(wide(path), &time, &size)) << path;
        EXPECT_EQ(time, 0) << path;
        EXPECT_EQ(size, 0) << path;
        EXPECT_FALSE(isFileW(wide(path))) << path;
    }

    time = size = -1;
    EXPECT_TRUE(fileInfoW(wide(file), &time, &size));
    EXPECT_EQ(time, 1710000000);
    EXPECT_EQ(size, 9);
    EXPECT_TRUE(isFileW(wide(file)));
}

// Folders of 40 letters each, nested until the file path passes 300 characters.
TEST_F(WinFiles, PathsBeyondThreeHundredCharacters) {
    std::string folder = root;
    while (folder.size() < 300) folder += "\\" + std::string(40, static_cast<char>('a' + folder.size() % 26));
    std::string file = folder + "\\long file.bin";
    ASSERT_GT(file.size(), 300u);
    ASSERT_LT(file.size(), 480u);

    // The narrow calls stop at the old length limit on Windows; the wide ones reach beyond it.
    for (std::size_t cut = folder.find('\\', root.size() + 1); cut != std::string::npos; cut = folder.find('\\', cut + 1))
        ASSERT_TRUE(CreateDirectoryW(wideChars(longPath(wide(folder.substr(0, cut)))), nullptr)) << cut;
    ASSERT_TRUE(CreateDirectoryW(wideChars(longPath(wide(folder))), nullptr));
    write(file, "1234567");

    int64_t time = 0, size = 0;
    EXPECT_TRUE(fileInfoW(wide(file), &time, &size));
    EXPECT_EQ(size, 7);
    EXPECT_GT(time, 0);
    EXPECT_TRUE(isFileW(wide(file)));
    EXPECT_FALSE(isFileW(wide(folder)));
    EXPECT_FALSE(fileInfoW(wide(folder), &time, &size));

    // Forward slashes are turned around on the way to the long form.
    std::string slashed = file;
    for (std::size_t i = root.size(); i < slashed.size(); ++i)
        if (slashed[i] == '\\') slashed[i] = '/';
    size = 0;
    EXPECT_TRUE(fileInfoW(wide(slashed), nullptr, &size));
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(isFileW(wide(slashed)));
    // So is a long-path prefix written with them.
    std::string prefixed = "//?/" + file;
    for (char& c : prefixed)
        if (c == '\\') c = '/';
    size = 0;
    EXPECT_TRUE(fileInfoW(wide(prefixed), nullptr, &size)) << prefixed;
    EXPECT_EQ(size, 7);

    // The narrow forms reach it too, through the long form of the wide calls; a path with ".."
    // in it is made whole first, since the prefix hands it on as it is.
    std::string last = folder.substr(folder.rfind('\\') + 1);
    std::string roundabout = folder + "\\..\\" + last + "\\long file.bin";
    for (const std::string& path : {file, roundabout}) {
        SCOPED_TRACE(path);
        time = size = 0;
        EXPECT_TRUE(fileInfo(path.c_str(), &time, &size));
        EXPECT_EQ(size, 7);
        EXPECT_TRUE(setFileTimes(path.c_str(), 1710000000));
        EXPECT_TRUE(fileInfo(path.c_str(), &time, nullptr));
        EXPECT_EQ(time, 1710000000);
    }
    EXPECT_TRUE(folderExists(folder.c_str()));
    std::string inner = folder + "\\new\\newer";
    EXPECT_TRUE(createFolderRecursive(inner.c_str()));
    EXPECT_TRUE(folderExists(inner.c_str()));
    EXPECT_TRUE(deleteFileForce(roundabout.c_str()));
    EXPECT_FALSE(isFileW(wide(file)));
}

} // namespace
} // namespace kx
