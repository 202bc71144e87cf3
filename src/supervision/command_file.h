// The command files of the farm server: requests appended to a file in the farm's "autoload"
// folder, which the server reads and deletes. A request counts as sent only when all of it
// reached the file. The folder is one the render account (and so every render job) can write,
// so the file is opened by the rules of base/safe_file.h: a link or a second name planted at its
// name is refused, and nothing is written.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/safe_file.h"

namespace kx {

// The file calls behind an append. Tests make a write or a close fail the way a full disk, a
// quota or a dropped share session does.
class commandFileCalls {
public:
    virtual ~commandFileCalls() = default;
    // Opens for appending (openSafeFile); a refusal or the system's error in `reason`.
    virtual safeFile open(const char* path, str250& reason);
    // Writes all `size` bytes; false when not all of them were taken.
    virtual bool write(safeFile& file, const char* text, std::size_t size);
    // Closes the file (always); false when the close reported an error.
    virtual bool close(safeFile& file);
};

commandFileCalls& theCommandFileCalls();
void setCommandFileCalls(commandFileCalls* calls); // null restores the system's

// Appends `text` to the file at `path`; what the file held before stays. False when the file
// cannot be opened, is refused (`reason` then names the file and why) or the text did not reach
// it whole (the system's reason in `reason`). A failed append is taken back, so that the server
// never reads half a request: the file is cut back to what it held, or deleted when this append
// created it, through a handle opened by the same rules.
bool appendCommandFile(const str500& path, const char* text, str250& reason);

} // namespace kx
