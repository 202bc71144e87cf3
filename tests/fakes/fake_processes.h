// A scripted machine of processes: the list that snapshots see, their creation times, and the
// calls that open, kill and read them and adjust the service's own token. Installs itself as
// both the process source and the process access for its lifetime.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "supervision/process_table.h"
#include "supervision/terminate.h"

namespace kx::test {

class fakeProcesses final : public processSource, public processAccess {
public:
    fakeProcesses();
    ~fakeProcesses() override;

    struct process {
        uint32_t pid = 0;
        uint32_t parentPid = 0;
        std::u16string image;
        uint64_t created = 0; // creation time, in the units the system uses
    };

    // ---- the script ----
    std::vector<process> list;
    bool snapshotFails = false;
    // pid => the error code that opening, killing or reading its creation time fails with.
    std::map<uint32_t, uint32_t> openFailures, terminateFailures, timeFailures;
    // pid => the error code that reading its creation time through an open handle fails with.
    std::map<uint32_t, uint32_t> ageFailures;
    uint32_t tokenFailure = 0, adjustFailure = 0;
    // Privileges that exist; a lookup of any other name fails with 1313.
    std::vector<std::u16string> knownPrivileges = {u"SeDebugPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
                                                   u"SeIncreaseQuotaPrivilege", u"SeAssignPrimaryTokenPrivilege",
                                                   u"SeTcbPrivilege"};
    // The system time a snapshot reports when not 0 (a written snapshot of real processes gives
    // the real time); otherwise the creation time the next added process would get.
    uint64_t snapshotTime = 0;
    // Privileges the token does not hold: enabling one succeeds with the last error 1300.
    std::set<std::u16string> notHeld;

    // Adds a process; `created` defaults to the order of adding, so a later one is younger.
    process& add(uint32_t pid, uint32_t parentPid, const std::u16string& image);
    // n processes "filler<i>.exe" with ids from `firstPid` on, children of process 4.
    void addFiller(int n, uint32_t firstPid = 100000);

    // ---- what happened ----
    int walks = 0; // snapshots taken
    // "open <pid>", "age <pid>" (creation time through the handle), "terminate <pid> <exit code>",
    // "close <pid>", "time <pid>", "token",
    // "lookup <name>", "adjust <name>" (+ " previous" when the previous state was asked for),
    // "closeToken", in order.
    std::vector<std::string> calls;
    std::vector<uint32_t> killed; // in order
    std::set<std::u16string> enabled;
    int openHandles() const { return static_cast<int>(handles.size()) + (tokenOpen ? 1 : 0); }

    bool walk(visitor visit, void* context) override;
    uint32_t openProcess(uint32_t pid, void** handle) override;
    uint32_t terminateProcess(void* handle, uint32_t exitCode) override;
    void closeProcess(void* handle) override;
    uint32_t creationTime(uint32_t pid, uint64_t* time) override;
    uint32_t creationTimeOf(void* handle, uint32_t pid, uint64_t* time) override;
    // `snapshotTime`, or the creation time the next added process would get, so that processes
    // added after a snapshot are younger than it.
    uint64_t systemTime() override;
    uint32_t openOwnToken(void** token) override;
    uint32_t lookupPrivilege(const char16_t* name, uint64_t* luid) override;
    uint32_t enableTokenPrivilege(void* token, uint64_t luid, bool wantPreviousState, bool* notAllAssigned) override;
    void closeToken(void* token) override;

private:
    const process* find(uint32_t pid) const;
    processSource* previousSource;
    processAccess* previousAccess;
    std::map<void*, uint32_t> handles;
    uintptr_t nextHandle = 0x1000;
    uint64_t nextCreated = 1000;
    bool tokenOpen = false;
    int tokenValue = 0;
};

} // namespace kx::test
