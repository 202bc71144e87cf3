// Files that the service writes as the local system account or root. Their folders may be
// writable by other accounts (a log folder under C:\, the farm's "autoload" folder, /tmp), so a
// name there may have been replaced by a link, a hard link to another file, a folder or a device
// by the time the service opens it. Every create, append, replacement, rename, deletion and
// rights change of such a file goes through here: the entry is opened without following a link,
// the handle is checked for a regular file with one name, and everything else is done through
// that handle (on Linux relative to a descriptor of the folder), never by name again.
//
// A refused entry gives a reason that names why ("is a link", "has 2 names", "is not a regular
// file"); nothing is written to it. The callers log one line with the file and that reason and go
// on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

// The system's handle of an open file: a HANDLE on Windows, a descriptor on Linux.
using nativeFile = intptr_t;

// What a handle shows of the entry it was opened on.
struct openedFacts {
    bool link = false;    // a symbolic link, junction or other reparse point
    bool regular = true;  // a file on a disk: not a folder, device, pipe or socket
    uint32_t names = 1;   // hard links to the same file
};

// The calls that tests replace: what a handle shows (Wine cannot show a file link on a handle,
// so Windows tests script one), the writing itself (a full disk, a dropped share session) and
// the close (a network file system reports a failed write only there).
class safeFileCalls {
public:
    virtual ~safeFileCalls() = default;
    // GetFileInformationByHandle and GetFileType; fstat. False with the system error set.
    virtual bool facts(nativeFile file, const char* path, openedFacts& out);
    // Writes all `size` bytes at the end of the file; false, with the system error set, when not
    // all of them were taken.
    virtual bool write(nativeFile file, const char* data, std::size_t size);
    // CloseHandle; close. The handle is gone either way; false, with the system error set, when
    // the close reported an error.
    virtual bool close(nativeFile file);
#ifdef _WIN32
    // CreateFileW, with its arguments, for every open of an entry: whether an open follows a
    // link cannot be seen under Wine (it shows a file link as its target), so tests see what
    // each open asks for here. The handle, or -1 with the system error set.
    virtual nativeFile open(const char16_t* name, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                            uint32_t flags);
#endif
};
safeFileCalls& theSafeFileCalls();
void setSafeFileCalls(safeFileCalls* calls); // null restores the system's

enum class safeOpen {
    createNew,   // a new file; an entry already at the name (a link too) is refused by the system
    append,      // an existing file is extended, a missing one created
    existing,    // an existing file only: a missing one gives a closed file and an empty reason
};

// An open file that passed the checks. Move-only; closing it keeps the system error intact.
class safeFile {
public:
    safeFile() = default;
    ~safeFile();
    safeFile(const safeFile&) = delete;
    safeFile& operator=(const safeFile&) = delete;
    safeFile(safeFile&& other) noexcept;
    safeFile& operator=(safeFile&& other) noexcept;

    bool isOpen() const;
    // True when this open made the file: nothing stood at the name before.
    bool created() const { return wasCreated; }
    nativeFile native() const { return handle; }
    const str500& path() const { return filePath; }

    // Appends all of `size` bytes (through theSafeFileCalls()).
    bool write(const char* data, std::size_t size);
    // The size in bytes; -1 when it cannot be read.
    int64_t size() const;
    // Cuts the file back to `size` bytes.
    bool truncate(uint64_t size);
    // Moves the file onto `target` in the same folder, replacing what stands there in one step:
    // a file or a link (the link itself, never what it leads to); a folder there fails. The file
    // keeps its handle and its new name.
    bool renameTo(const char* target);
    // Deletes the file through its handle (read-only or not) and closes it.
    bool remove();
    // Closes the file (through theSafeFileCalls()); false, with the system error set, when the
    // close reported an error.
    bool close();

private:
    friend safeFile openSafeFile(const char* path, safeOpen how, str250& reason, const void* newFileSecurity);
    void release();

    nativeFile handle = -1;
    int folder = -1;            // Linux: descriptor of the folder the name is in
    bool wasCreated = false;
    str500 filePath;
};

// Opens `path` by the rules above. On refusal or failure the file is not open, `reason` holds
// the refusal ("is a link", "has 2 names", "is not a regular file") or the system's error text,
// and the system error is set. `newFileSecurity` is, on Windows, the SECURITY_ATTRIBUTES a file
// this open creates is created with, so that it never exists with the list its folder hands down
// (a handle opened on it in that moment would keep its access after the list changed); an
// existing file keeps its own. Linux ignores it: the mode is set on the descriptor.
safeFile openSafeFile(const char* path, safeOpen how, str250& reason, const void* newFileSecurity = nullptr);

// True when `reason` is one of the refusals above, not a failure of the system.
bool isRefusal(const str250& reason);

// The refusal that what a handle or an entry shows calls for, into `reason`: "is a link", "is
// not a regular file", "has 2 names"; empty for a regular file with one name.
void refusalOf(const openedFacts& facts, str250& reason);

// Writes a whole file: `size` bytes go to a new file under a name nobody can know in advance
// ("<path>.<16 hex digits>.tmp", created new, with `newFileSecurity` as openSafeFile takes it),
// `prepare` (when given) sets its rights on the handle, and the file is renamed through its
// handle onto `path`. A reader sees the old file or
// the new one, never part of one; on any failure the old file stays whole and the temporary file
// is deleted.
using preparedFileCall = bool (*)(safeFile& file);
bool replaceFileWhole(const char* path, const char* data, std::size_t size, str250& reason, preparedFileCall prepare = nullptr,
                      const void* newFileSecurity = nullptr);

// Moves a file onto `to` (same folder) through a handle opened by the rules. False when `from`
// is missing, refused or cannot be moved; `to` then stays as it was.
bool renameSafe(const char* from, const char* to, str250& reason);

// Deletes a file through a handle opened by the rules. True when it is gone or was never there;
// a link, a folder or a file with more names stays (false, with the refusal in `reason`).
bool deleteSafe(const char* path, str250& reason);

// What stands at a path, for the checks before a rename onto it: `file` only for a regular file
// with one name; a missing entry is `missing`; the refusal otherwise in `reason`.
enum class safeEntry { missing, file, refused, unknown };
safeEntry safeEntryOf(const char* path, str250& reason);

// 16 hexadecimal digits from the system's random source.
str25 unguessableName();

} // namespace kx
