/*
 * Plays both the process list and the process calls from one script. `list` is the shared state:
 * snapshots read it, `find` serves opens and time reads, and a successful kill erases the entry.
 * Opened handles are made-up pointers mapped to pids, valid until `closeProcess`. One counter,
 * `nextCreated`, gives creation times to added processes and serves as the system time, which
 * keeps snapshot and process ages in order. Each scripted failure map is checked before the
 * process is looked up.
 */
#include "fake_processes.h"

namespace kx::test {

namespace {
// The error codes these calls return when a pid or handle is unknown, or when a privilege name
// does not exist.
constexpr uint32_t invalidParameter = 87, invalidHandle = 6, noSuchPrivilege = 1313;

// Keeps the low byte of each character, which is enough for the ASCII names written into `calls`.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += static_cast<char>(c & 0xFF);
    return out;
}
} // namespace

fakeProcesses::fakeProcesses() : previousSource(&theProcessSource()), previousAccess(&theProcessAccess()) {
    setProcessSource(this);
    setProcessAccess(this);
}

fakeProcesses::~fakeProcesses() {
    setProcessSource(previousSource == &platformProcessSource() ? nullptr : previousSource);
    setProcessAccess(previousAccess == &platformProcessAccess() ? nullptr : previousAccess);
}

fakeProcesses::process& fakeProcesses::add(uint32_t pid, uint32_t parentPid, const std::u16string& image) {
    // Creation times go up by 10 per process: the first three added get 1000, 1010 and 1020.
    list.push_back({pid, parentPid, image, nextCreated});
    nextCreated += 10;
    return list.back();
}

void fakeProcesses::addFiller(int n, uint32_t firstPid) {
    for (int i = 0; i < n; ++i) {
        std::string name = "filler" + std::to_string(i) + ".exe";
        // For example, addFiller(2) adds "filler0.exe" as pid 100000 and "filler1.exe" as pid
        // 100001, both with parent 4.
        add(firstPid + static_cast<uint32_t>(i), 4, std::u16string(name.begin(), name.end()));
    }
}

const fakeProcesses::process* fakeProcesses::find(uint32_t pid) const {
    for (const process& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

bool fakeProcesses::walk(visitor visit, void* context) {
    ++walks; // not a call record: walks must not allocate
    // An empty list fails like a scripted snapshot failure. A visitor that returns false only ends
    // the walk early, and the walk still reports success.
    if (snapshotFails || list.empty()) return false;
    for (const process& p : list) {
        listedProcess info;
        info.pid = p.pid;
        info.parentPid = p.parentPid;
        info.imageName = p.image.c_str();
        if (!visit(info, context)) break;
    }
    return true;
}

uint32_t fakeProcesses::openProcess(uint32_t pid, void** handle) {
    calls.push_back("open " + std::to_string(pid));
    auto failure = openFailures.find(pid);
    // A scripted code wins even for a pid that is not in the list.
    if (failure != openFailures.end()) return failure->second;
    if (!find(pid)) return invalidParameter;
    // Handles are just numbers 0x1000, 0x1010, … and are never dereferenced; the map turns them
    // back into pids.
    void* h = reinterpret_cast<void*>(nextHandle);
    nextHandle += 0x10;
    handles[h] = pid;
    *handle = h;
    return 0;
}

uint32_t fakeProcesses::terminateProcess(void* handle, uint32_t exitCode) {
    auto open = handles.find(handle);
    // An unknown handle returns before anything is recorded, so every "terminate" entry names an
    // opened process.
    if (open == handles.end()) return invalidHandle;
    uint32_t pid = open->second;
    calls.push_back("terminate " + std::to_string(pid) + " " + std::to_string(exitCode));
    auto failure = terminateFailures.find(pid);
    if (failure != terminateFailures.end()) return failure->second;
    killed.push_back(pid);
    // Only the first entry with that pid goes, so later walks and lookups no longer see it. Its
    // handle stays open until closed.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->pid == pid) {
            list.erase(it);
            break;
        }
    return 0;
}

void fakeProcesses::closeProcess(void* handle) {
    auto open = handles.find(handle);
    // A handle that was never opened, or was already closed, shows as "close ?".
    calls.push_back("close " + (open == handles.end() ? std::string("?") : std::to_string(open->second)));
    if (open != handles.end()) handles.erase(open);
}

uint32_t fakeProcesses::creationTime(uint32_t pid, uint64_t* time) {
    calls.push_back("time " + std::to_string(pid));
    auto failure = timeFailures.find(pid);
    if (failure != timeFailures.end()) return failure->second;
    const process* p = find(pid);
    if (!p) return invalidParameter;
    *time = p->created;
    return 0;
}

uint32_t fakeProcesses::creationTimeOf(void* handle, uint32_t pid, uint64_t* time) {
    auto open = handles.find(handle);
    if (open == handles.end()) return invalidHandle;
    calls.push_back("age " + std::to_string(open->second));
    (void)pid;
    auto failure = ageFailures.find(open->second);
    if (failure != ageFailures.end()) return failure->second;
    const process* p = find(open->second);
    if (!p) return invalidParameter;
    *time = p->created;
    return 0;
}

uint64_t fakeProcesses::systemTime() {
    if (snapshotTime) return snapshotTime;
    // After three processes added at 1000, 1010 and 1020, this returns 1030 and moves the counter
    // on to 1040. A process added after the snapshot therefore counts as younger.
    uint64_t now = nextCreated;
    nextCreated += 10;
    return now;
}

uint32_t fakeProcesses::openOwnToken(void** token) {
    calls.push_back("token");
    if (tokenFailure) return tokenFailure;
    tokenOpen = true;
    *token = &tokenValue;
    return 0;
}

uint32_t fakeProcesses::lookupPrivilege(const char16_t* name, uint64_t* luid) {
    std::u16string wanted(name);
    calls.push_back("lookup " + narrow(wanted));
    for (std::size_t i = 0; i < knownPrivileges.size(); ++i)
        if (knownPrivileges[i] == wanted) {
            *luid = 0x100000000ull + i;
            return 0;
        }
    return noSuchPrivilege;
}

uint32_t fakeProcesses::enableTokenPrivilege(void* token, uint64_t luid, bool wantPreviousState, bool* notAllAssigned) {
    // Reverses the lookup's numbering. A luid not made by it gives an index past the end (smaller
    // values wrap), and is recorded as "?".
    std::size_t index = static_cast<std::size_t>(luid - 0x100000000ull);
    const std::u16string name = index < knownPrivileges.size() ? knownPrivileges[index] : u"?";
    // Recorded before the token check, so a bad token still leaves an "adjust" entry.
    calls.push_back("adjust " + narrow(name) + (wantPreviousState ? " previous" : ""));
    if (token != &tokenValue || !tokenOpen) return invalidHandle;
    if (adjustFailure) return adjustFailure;
    *notAllAssigned = notHeld.count(name) != 0;
    if (!*notAllAssigned) enabled.insert(name);
    return 0;
}

void fakeProcesses::closeToken(void* token) {
    calls.push_back("closeToken");
    if (token == &tokenValue) tokenOpen = false;
}

} // namespace kx::test
