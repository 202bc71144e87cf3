// One watched entry: the supervisor of one farm program, tied to one program block of the
// configuration.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "config/autostart_cfg.h"

namespace kx {

class _kxService;

class _watchProcess {
public:
    virtual ~_watchProcess() = default;
    // Kills every process with the program's image name, each after its children and theirs.
    virtual void terminateExecutable() = 0;

    // Derives the image name, the server flag and the launch parameters from the block after
    // the configuration has been read. False only for an executable without a file name.
    bool applyEntryCfg();

    // The path to start the program from. With the block's localCopy on, the program folder is
    // first brought into the cache beside the service ("lc64" when the folder names "64", else
    // "lc32") and the local copy is returned; otherwise, and whenever that fails, the network
    // path. "(64bit)" in the configured path stands for "64" either way.
    str500 executableCopy();

    bool enabled = false;
    int64_t startedAt = 0;
    int64_t lastThreadCheck = 0;
    int32_t notFoundCount = 0;
    int32_t waitCycles = 0;
    bool softRestartArmed = true;
    str25 processName;
    str50 inactiveThread;
    bool isServer = false;
    _kxService* service = nullptr;
    kx::programCfg* programCfg = nullptr;
};

class _watchProcess_win : public _watchProcess {
public:
    void terminateExecutable() override;
};

} // namespace kx
