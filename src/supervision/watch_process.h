// Room supervision/: the farm programs' lives (start, watch, restart, stop) through the host
// interface of service_host.h; it includes nothing of service/.
//
// One watched entry: the supervisor of one farm program, tied to one program block of the
// configuration.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"

namespace kx {

class _serviceHost;

class _watchProcess {
public:
    virtual ~_watchProcess() = default;
    // Starts `path` (the entry's own program when empty) with `arguments` in the login user's
    // account. True when a process was created.
    virtual bool startExecutable(const str500& path, const _textList& arguments, bool commandStart) = 0;
    // Kills every process with the program's image name, each after its children and theirs.
    virtual void terminateExecutable() = 0;
    // The farm's commander program for `kind` ("Server" or "Client"): beside the service, else
    // in its cache folder, else beside the program (that last one unchecked). Fills and returns
    // `out`.
    virtual str500& commanderPath(const char* kind, str500& out);

    // Starts the watched program (empty `overrideExe`) or a commander (`commandStart`): the
    // watched program as the login user when the configuration says so, everything else under
    // the service's account. True when a process was created.
    bool startProgram(const str500& reason, const str500& overrideExe, const _textList& arguments, bool commandStart);
    // The parameter pairs of the entry's block as arguments.
    _textList defaultArguments() const;

    // The first execution: starts the program when it is not running. Always true.
    bool executeFirst();
    // One cycle: restarts a vanished program with the back-off, checks a running one's threads.
    // False only when the program is missing while the service is being stopped.
    bool executeLoop();
    // Waits up to `seconds` for the program to leave the process table; true when it is gone.
    bool waitForExit(int32_t seconds);
    // True when every configured thread-check file exists and is fresh; otherwise false with
    // the thread's name in inactiveThread.
    bool checkThreads();
    // Asks the program to shut down through the farm's own channels.
    void shutdownProgram(const str500& reason);
    // Asks the farm server to restart the thread `threadName`.
    void sendRestartCommand(const str500& threadName);
    // Deletes the restart command file of `threadName`.
    void removeRestartCommand(const str500& threadName);

    // Derives the image name, the server flag and the launch parameters from the block after
    // the configuration has been read. False only for an executable without a file name.
    bool applyEntryCfg();

    // The path to start the program from. With the block's localCopy on, the program folder is
    // first brought into the cache beside the service ("lc64" when the folder names "64", else
    // "lc32") and the local copy is returned; otherwise, and whenever that fails, the network
    // path. "(64bit)" in the configured path stands for "64" either way.
    str500 executableCopy();
    // Notes a successful start of the watched program (not of a commander): the grace before
    // its thread checks begins, and a server's first stale thread gets the restart command.
    void watchedProgramStarted();

    bool enabled = false;
    // Both on the monotonic clock (milliseconds, 0 = never), so that a step of the wall clock
    // neither suspends the thread checks nor stretches the grace after a start.
    uint64_t startedAt = 0;       // the last successful start of the watched program
    uint64_t lastThreadCheck = 0; // when the thread check last became due
    int32_t notFoundCount = 0;
    int32_t waitCycles = 0;
    bool softRestartArmed = true;
    str25 processName;
    str50 inactiveThread;
    bool isServer = false;
    // What the status file shows: successful starts of the watched program in this run, and
    // the last thread check (-1 none yet, 0 a thread inactive, 1 all fresh) with the age in
    // seconds of the oldest thread file it read (-1 none read).
    uint32_t starts = 0;
    int32_t lastThreadCheckResult = -1;
    int64_t oldestThreadFileAge = -1;
    // The start of the watched program in the current cycle (1 started, -1 failed, 0 none
    // tried), so that the status tells what the cycle left running rather than what the table
    // read before the start saw; the service clears it when a cycle begins. The started
    // process's id when the start knows it (0 otherwise).
    int32_t cycleStart = 0;
    int64_t startedProcessId = 0;
    _serviceHost* service = nullptr;
    kx::programCfg* programCfg = nullptr;
    // The program this entry started last in this run, as it was configured then (its block,
    // image name and server flag). A re-read may remove the entry or point it to another
    // program; the stop still asks this one to end through its own channels.
    bool startedInRun = false;
    str25 startedName;
    bool startedIsServer = false;
    kx::programCfg startedBlock{};
};

class _watchProcess_win : public _watchProcess {
public:
    bool startExecutable(const str500& path, const _textList& arguments, bool commandStart) override;
    void terminateExecutable() override;
};

} // namespace kx
