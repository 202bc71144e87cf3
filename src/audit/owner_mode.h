// Who besides root may change a file on Linux, as its owner and mode bits tell: how the audit
// reads them and what it makes of them. The warnings on the service's folders, on its data
// folders and on the share's folders, and the verdict on the configuration file, are all built
// from these two.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct ownerMode {
    uint32_t owner = 0; // uid
    uint32_t mode = 0;  // st_mode: the file type and the permission, set-id and sticky bits
};

// The one read of owner and mode bits behind the audit; tests script it.
class ownerModeSource {
public:
    virtual ~ownerModeSource() = default;
    // The owner and mode of what `path` names, following every link on the way and at its end as
    // an open does (the Debian package installs the configuration beside the daemon as a link into
    // /etc, and the daemon reads the file behind it): the system error code, 0 on success.
    virtual uint32_t read(const char* path, ownerMode& found) = 0;
};
ownerModeSource& theOwnerModeSource();
void setOwnerModeSource(ownerModeSource* source); // null restores the platform's
// stat on Linux; on Windows nothing is read (error 50, not supported): access lists tell there.
ownerModeSource& platformOwnerModeSource();

// The owner and mode of `path` through the installed source: the system error code, 0 on success.
uint32_t ownerModeOf(const char* path, ownerMode& found);

// What the bits let accounts other than root do, where that is not allowed.
struct ownerModeFindings {
    bool foreignOwner = false; // owned by neither root nor the one other account allowed
    bool groupWrites = false;  // its group may write it
    bool othersWrite = false;  // every account may write it
    bool othersRead = false;   // every account may read it
    bool writable() const { return groupWrites || othersWrite; }
};

// `alsoOwner`: the one account besides root that may own it (-1: none); `groupMayWrite`: its
// group may write it (a data folder shared with the login user's group).
ownerModeFindings judgeOwnerMode(const ownerMode& facts, int64_t alsoOwner, bool groupMayWrite = false);

// The permission bits with the set-id and sticky bits, as chmod takes them: 041777 => "1777".
std::string modeText(uint32_t mode);

} // namespace kx
