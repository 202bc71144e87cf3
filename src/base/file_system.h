// The small file-system layer under the local cache and the rest of the service: path arithmetic
// on fixed-capacity texts, folder tests and recursive creation, file information, renaming and
// deleting, and the long-path form that lets the wide calls reach paths of 250 characters and
// more. Every operation reports failure by its result and never logs.
//
// The path arithmetic knows one separator: the backslash under the Windows rules, '/' under the
// Linux ones (base/platform_rules.h); the rules, not the host, decide. The
// system calls have a Windows implementation (file_system_win.cpp) and a native stand-in
// (file_system_posix.cpp) that works on '/' paths, so the portable core runs its file tests on
// the build host too.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/platform_rules.h"

namespace kx {

// ---- path arithmetic ---------------------------------------------------------------------

// How much of a path its folder part keeps, and whether a backslash follows it.
struct folderPart {
    int keep;
    bool addBackslash;
};
folderPart folderPartOf(textView<char> path);
folderPart folderPartOf(textView<char16_t> path);

// The folder part of a path, with a trailing backslash. The folder above a drive's root and a
// share root do not exist, so (one case a line):
//   C:\a\b.exe => C:\a\ (and again => C:\ , and again => empty)
//   \\srv\share\bin\x.exe => \\srv\share\bin\ (and again => \\srv\share\ , and again => \\srv\share)
//   name.exe => empty
// Texts shorter than 3 characters come back unchanged. Under the Linux rules (platform_rules.h)
// the separator is '/' and the root has nothing above it: /a/b => /a/ => / => empty.
template <int N, typename Ch> _fixedString<N, Ch> folderOf(const _fixedString<N, Ch>& path) {
    folderPart part = folderPartOf(path.view());
    _fixedString<N, Ch> folder = left(path, part.keep);
    if (part.addBackslash && folder.length < N) folder.append(static_cast<Ch>(linuxRules() ? '/' : '\\'));
    return folder;
}
str500 folderOf(const char* path);
wstr500 folderOfW(const wstr500& path);

// The text after the last separator (the whole text when there is none), cut at 100 characters.
str100 fileNameOf(textView<char> path);
template <int N> str100 fileNameOf(const _fixedString<N>& path) { return fileNameOf(path.view()); }
inline str100 fileNameOf(const char* path) { return fileNameOf(textView<char>(path)); }

// The form of a wide path that the system accepts beyond its old length limit: from 250
// characters on, "/" becomes "\" and "\\?\" goes in front ("\\?\UNC" for a network path, which
// keeps its second leading backslash: \\srv\share\x => \\?\UNC\srv\share\x). Shorter paths and
// paths that already begin with "\\?\" stay as they are, and so does a path whose long form
// would not fit into 500 characters, since a cut form would name another file. A prefix written
// with forward slashes counts once they are turned: //?/C:/x => \\?\C:\x.
wstr500 longPath(const wstr500& path);
void makeLongPath(wstr500& path);

// The recursive folder creation with its two system calls handed in, so that the walk itself can
// be followed anywhere. `exists` answers folderExists, `create` creates one folder.
struct folderCalls {
    bool (*exists)(const char* path);
    bool (*create)(const char* path);
};
// Texts shorter than 4 characters and existing folders count as created; otherwise the parent
// (folderOf) is created first. A path that is its own parent (a missing share root) fails.
bool createFolderRecursiveWith(const str500& path, const folderCalls& calls);

// ---- system calls ------------------------------------------------------------------------

// True when `path` names an existing file that is not a folder. Either output may be null; with
// both null only the attributes are read. `outTime` gets the last-write time in seconds since
// 1970 (0 when it cannot be read), `outSize` the size in bytes. A missing file, a folder or a
// file that cannot be opened gives false with both outputs 0; an unreadable size gives false.
bool fileInfo(const char* path, int64_t* outTime, int64_t* outSize);
template <int N> bool fileInfo(const _fixedString<N>& path, int64_t* outTime, int64_t* outSize) {
    return fileInfo(path.c_str(), outTime, outSize);
}

// Deletes a file, read-only or not. True when the file is gone or was never there; a path that
// cannot be looked at (access denied, an unreachable share, a name too long) and a folder give
// false, and a folder keeps its attributes.
bool deleteFileForce(const char* path);
template <int N> bool deleteFileForce(const _fixedString<N>& path) { return deleteFileForce(path.c_str()); }

// False for texts shorter than 3 characters ("C:" even when the drive exists); one trailing
// backslash is ignored (natively also a trailing '/'). A drive root (C:\) and a share root
// (\\srv\share) are asked for like any other folder.
bool folderExists(const char* path);
template <int N> bool folderExists(const _fixedString<N>& path) { return folderExists(path.c_str()); }

// Creates a folder and every missing folder above it; see createFolderRecursiveWith. A folder
// that comes into being between the test and the creation counts as a failure. Natively the
// walk follows '/' instead.
bool createFolderRecursive(const char* path);
template <int N> bool createFolderRecursive(const _fixedString<N>& path) { return createFolderRecursive(path.c_str()); }

// Moves a file onto `to`, replacing an existing file there (read-only or not) in one step. False
// when `from` does not exist or cannot be moved (locked, access denied); `to` is then left as it
// was. On Windows the narrow paths are read in the ANSI code page.
bool renameFile(const char* from, const char* to);
template <int N, int M> bool renameFile(const _fixedString<N>& from, const _fixedString<M>& to) {
    return renameFile(from.c_str(), to.c_str());
}

// Sets the creation, last-access and last-write time of an existing file to `seconds` since 1970
// (0: the current time). False when the file cannot be opened or the times cannot be set.
bool setFileTimes(const char* path, int64_t seconds = 0);
template <int N> bool setFileTimes(const _fixedString<N>& path, int64_t seconds = 0) {
    return setFileTimes(path.c_str(), seconds);
}

// What stands at a path, looked at on a handle opened on the entry itself: a link (a junction,
// symbolic link or mount point: any reparse point) is reported as such and never followed. One
// trailing backslash is ignored. `unknown` when the entry cannot be opened for another reason
// than its absence (the error code is then the system's).
enum class entryKind { missing, file, folder, link, unknown };
entryKind entryKindOf(const char* path);
template <int N> entryKind entryKindOf(const _fixedString<N>& path) { return entryKindOf(path.c_str()); }

// Deletes a file through a handle opened on the entry itself, read-only or not, and only when
// that handle shows a plain file: a link or a folder put in its place is left alone (false).
// True when the file is gone or was never there.
bool deleteFileNoLink(const char* path);
template <int N> bool deleteFileNoLink(const _fixedString<N>& path) { return deleteFileNoLink(path.c_str()); }

// Wide forms; long paths are handed to the system in their long form.
bool isFileW(const wstr500& path);
bool fileInfoW(const wstr500& path, int64_t* outTime, int64_t* outSize);

} // namespace kx
