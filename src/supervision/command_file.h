// The command files of the farm server: requests appended to a file in the farm's "autoload"
// folder, which the server reads and deletes. A request counts as sent only when all of it
// reached the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/fixed_string.h"

namespace kx {

// The file calls behind an append. The real ones are the C library's; tests make a write or a
// close fail the way a full disk, a quota or a dropped share session does.
class commandFileCalls {
public:
    virtual ~commandFileCalls() = default;
    // Opens for appending in binary; null with the system's error left on failure.
    virtual std::FILE* open(const char* path);
    // Writes all `size` bytes and flushes them; false when not all of them were taken.
    virtual bool write(std::FILE* file, const char* text, std::size_t size);
    // Closes the file (always); false when the close reported an error.
    virtual bool close(std::FILE* file);
    // Cuts the file back to `size` bytes.
    virtual bool truncate(const char* path, uint64_t size);
};

commandFileCalls& theCommandFileCalls();
void setCommandFileCalls(commandFileCalls* calls); // null restores the C library's

// Appends `text` to the file at `path`; what the file held before stays. False when the file
// cannot be opened or the text did not reach it whole, with the system's reason in `reason`; a
// failed append is cut off again, so that the server never reads half a request.
bool appendCommandFile(const str500& path, const char* text, str250& reason);

} // namespace kx
