// Real processes for the Windows tests: copies of the spawn_chain test program under names of
// the test's choosing, started alone or as a chain of children. Windows builds only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx::test {

// Copies spawn_chain.exe, which lies beside the running test program, to `name` in the current
// folder; the copy's full path, empty when it could not be made. Each test uses names of its
// own, so tests running side by side never see each other's processes by name.
std::string spawnChainCopy(const std::string& name);

// One process the test started or looks after. One that still runs when this goes is killed,
// so nothing outlives the test.
class spawnedProcess {
public:
    spawnedProcess() = default;
    ~spawnedProcess();
    spawnedProcess(spawnedProcess&& other) noexcept;
    spawnedProcess& operator=(spawnedProcess&& other) noexcept;
    spawnedProcess(const spawnedProcess&) = delete;
    spawnedProcess& operator=(const spawnedProcess&) = delete;

    // Starts `program`, which starts the first of `chain` as its child, which starts the next,
    // and so on; all of them wait `seconds`.
    bool start(const std::string& program, const std::vector<std::string>& chain = {}, int seconds = 60);
    // Takes a process someone else started.
    bool attach(uint32_t pid);

    bool running() const;
    // Waits up to `ms` for the end; the exit code, or -1 while it still runs.
    int64_t exitCode(uint32_t ms) const;

    uint32_t pid = 0;

private:
    void* handle = nullptr;
};

// Polls `done` every 50 ms, for at most `ms` milliseconds of real time.
bool pollUntil(uint32_t ms, const std::function<bool()>& done);

} // namespace kx::test
