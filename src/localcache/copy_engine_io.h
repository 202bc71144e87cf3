// The byte side of the copy engine: opening, reading and writing whole blocks, the system's own
// whole-file copy, and the error code of the call that failed. copy_engine_win.cpp implements it
// with the wide file calls (long paths included); copy_engine_posix.cpp gives the native build
// the same on file descriptors.
#pragma once

#include <cstdint>

namespace kx::copyIo {

// One file of a copy, closed at the latest by the destructor. Closing keeps the error code of
// an earlier failure.
class blockFile {
public:
    blockFile() = default;
    ~blockFile();
    blockFile(const blockFile&) = delete;
    blockFile& operator=(const blockFile&) = delete;

    // Opens an existing file for reading; others may go on reading it, and delete or rename it
    // (a deploy that replaces the share's copy of a program by a rename goes ahead), but a writer
    // that would change it in place is refused while it is open. The file itself is opened, never
    // what a link there points to: a link, and anything but a plain file on a disk (a device, a
    // pipe), is refused, and `refusedAs` then says what stood there.
    bool openForReading(const char* path);
    enum class kind { missing, file, folder, link, device, unknown };
    kind refusedAs() const { return refusal; }
    // Creates the file, or empties an existing one, for writing.
    bool createForWriting(const char* path);

    // Fills `buffer` with up to `size` bytes and returns how many were read: fewer only at the
    // end of the file, 0 there, -1 when reading failed.
    int64_t read(unsigned char* buffer, uint32_t size);
    // True only when every byte was written; a disk that fills up midway is a failure.
    bool write(const unsigned char* buffer, uint32_t size);
    // False when the file could not be closed cleanly (written data lost on the way).
    bool close();

    // The size and last-write time of the open file: `seconds` since 1970 as the cache stamps
    // them, `stamp` in the finest unit the system keeps, so that a change within one second
    // shows too. False when they cannot be read.
    bool facts(int64_t& size, int64_t& seconds, int64_t& stamp) const;

private:
    intptr_t handle = -1;
    kind refusal = kind::file;
};

// What stands at a path, looked at on the entry itself without following a link: a plain file,
// a folder, a link (any reparse point; a symbolic link natively), a device or pipe, nothing, or
// `unknown` when it cannot be looked at for another reason than its absence.
blockFile::kind entryOf(const char* path);

// Test seam: when set, handed each path that entryOf and openForReading look at, with the
// attributes the system gave (FILE_ATTRIBUTE_*; natively 0x400 for a link), which it may change.
// Windows hides no file link from these calls, but Wine does, so the tests play one through it.
using entryAttributesSeam = void (*)(const char* path, uint32_t& attributes);
void setEntryAttributesSeam(entryAttributesSeam seam);

// The system's whole-file copy, replacing `dest`; the copy keeps the source's last-write time.
bool systemCopy(const char* source, const char* dest);

// The error code of the last failed system call (GetLastError, errno natively), and setting it
// back after clean-up calls that may overwrite it.
uint32_t lastSystemError();
void setLastSystemError(uint32_t code);
// Sets the error code that says memory ran out.
void setOutOfMemoryError();

} // namespace kx::copyIo
