// The calls of base/safe_file.h on Linux with the faults a test chooses. Installs itself for its
// lifetime.
//   - what an opened descriptor shows: for a name that holds `shownFor`, the descriptor shows
//     `shown` (a link, a second name, a device), as a swap of the entry between the look before
//     the open and the open itself would make it;
//   - writes that take half their text and report a full disk (ENOSPC);
//   - closes that report an error once the descriptor is gone, as a network file system reports
//     a write it could not make (EIO).
#pragma once

#include <string>

#include "base/safe_file.h"

namespace kx::test {

class scriptedSafeFileCalls final : public safeFileCalls {
public:
    scriptedSafeFileCalls();
    ~scriptedSafeFileCalls() override;
    bool facts(nativeFile file, const char* path, openedFacts& out) override;
    bool write(nativeFile file, const char* data, std::size_t size) override;
    bool close(nativeFile file) override;

    std::string shownFor; // empty: every descriptor shows what it is
    openedFacts shown;
    int failingWrites = 0; // how many of the next writes fail
    int failingCloses = 0; // how many of the next closes fail
    int closes = 0;
};

} // namespace kx::test
