// The cost of one supervision cycle with the watched programs running: executeLoopGlobal (one
// refresh of the process table, then executeLoop of the three entries: a render client, a farm
// server and the empty third) against a bare Toolhelp walk of the same processes. Goal: at most
// 1.1 times the bare walk, which holds only while a cycle takes a single snapshot.
//
// The processes are copies of this program started with "--sleep": the two watched programs
// under their image names and a crowd under a name of their own, first 100, then 900 (with the
// prefix's own processes the table's 1000 places are then nearly full). Everything lives in a
// folder "kxcycle" under the current folder, and the processes and the folder go at the end.
//
//   supervision_cycle_win_bench.exe [rounds] [cycles per round] [crowd sizes...]
//   (default 21, 60, and the sizes 100 and 900; the best round of each side counts). Many short
//   rounds, the two sides taking turns to go first, so that a quiet moment of a shared machine
//   reaches both sides alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/win.h"
#include "base/win_handle.h"
#include "service/autostart_service.h"
#include "service/startup_paths.h"

namespace {

using namespace kx;


std::wstring wideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string ownPath() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

// Starts `program` with "--sleep"; its process handle, or null.
HANDLE startSleeper(const std::string& program) {
    std::wstring command = L"\"" + wideOf(program) + L"\" --sleep";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(wideOf(program).c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &started))
        return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

// The walk a cycle cannot do without: one snapshot, every process read once.
int bareWalk() {
    uniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return -1;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry)) return -1;
    int n = 0;
    do ++n;
    while (Process32NextW(snapshot.get(), &entry));
    return n;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void removeFolder(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeFolder(path);
            else DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        // Until the benchmark ends it (an hour at most): starting 900 processes and measuring
        // among them takes minutes on a loaded machine.
        Sleep(3600000);
        return 0;
    }
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    int cyclesPerRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    std::vector<int> crowds;
    for (int i = 3; i < argc; ++i) crowds.push_back(std::max(0, std::atoi(argv[i])));
    if (crowds.empty()) crowds = {100, 900};
    std::sort(crowds.begin(), crowds.end());

    char workFolder[MAX_PATH + 1];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, workFolder);
    if (length == 0 || length > MAX_PATH) return 1;
    std::string root = std::string(workFolder) + (workFolder[length - 1] == '\\' ? "" : "\\") + "kxcycle";
    removeFolder(root);
    CreateDirectoryA(root.c_str(), nullptr);

    // The programs: the two watched ones and the crowd around them.
    std::vector<HANDLE> sleepers;
    bool started = true;
    for (const char* name : {"kxClient.exe", "kxServer.exe", "crowd.exe"}) {
        std::string copy = root + "\\" + name;
        if (!CopyFileA(ownPath().c_str(), copy.c_str(), FALSE)) started = false;
    }
    for (const char* name : {"kxClient.exe", "kxServer.exe"}) {
        HANDLE h = startSleeper(root + "\\" + name);
        if (h) sleepers.push_back(h);
        else started = false;
    }

    // A service beside the programs, started under the service's account, without a log.
    std::string exe = root + "\\kxAutostartservice.exe";
    setModuleFileNameOverride(exe.c_str());
    std::string cfg = "changeUser=0\r\nloginUser=render\r\nloginPassword=secret\r\n"
                      "Executable=debug" + root + "\\kxClient.exe\r\nNoLocalCopy=1\r\nLocalDataFolder=" + root + "\\data\r\n"
                      "Executable2=debug" + root + "\\kxServer.exe\r\nNoLocalCopy2=1\r\nLocalDataFolder2=" + root + "\\data\r\n";
    if (FILE* f = std::fopen((root + "\\kxAutostartservice.cfg").c_str(), "wb")) {
        std::fputs(cfg.c_str(), f);
        std::fclose(f);
    }
    _kxAutostartservice* service = newServiceObject();
    char arg0[] = "kxAutostartservice.exe";
    char* args[] = {arg0, nullptr};
    bool ready = started && service->resolveStartupPaths(1, args) && service->init();

    std::printf("supervision_cycle_win_bench: %d rounds of %d cycles\n", rounds, cyclesPerRound);
    bool allRunning = ready, goalsMet = true;
    std::size_t crowd = 0;
    // The first cycle makes its thread checks (nothing configured to check); later ones are
    // inside the 240-second spacing, as nearly every cycle of a running service is.
    if (ready && !service->executeLoopGlobal()) allRunning = false;
    for (int size : crowds) {
        if (!ready) break;
        while (crowd < static_cast<std::size_t>(size)) {
            HANDLE h = startSleeper(root + "\\crowd.exe");
            if (!h) break;
            sleepers.push_back(h);
            ++crowd;
        }
        if (crowd < static_cast<std::size_t>(size)) {
            std::printf("FAILED: only %zu of %d extra processes could be started\n", crowd, size);
            allRunning = false;
            break;
        }
        int failedCycles = 0;
        std::vector<double> cycle, walk;
        int listed = 0;
        auto measureCycles = [&] {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < cyclesPerRound; ++i)
                if (!service->executeLoopGlobal()) ++failedCycles;
            cycle.push_back(msSince(start) / cyclesPerRound);
        };
        auto measureWalks = [&] {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < cyclesPerRound; ++i) listed = bareWalk();
            walk.push_back(msSince(start) / cyclesPerRound);
        };
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                measureCycles();
                measureWalks();
            } else {
                measureWalks();
                measureCycles();
            }
        }
        // Both programs seen running in every cycle: nothing was counted missing or started.
        bool running = failedCycles == 0 && service->entries[0].enabled && service->entries[1].enabled &&
                       service->entries[0].notFoundCount == 0 && service->entries[1].notFoundCount == 0 &&
                       service->processTable().countProcesses(str25("kxClient.exe")) == 1 &&
                       service->processTable().countProcesses(str25("kxServer.exe")) == 1;
        allRunning = allRunning && running;
        double bestCycle = *std::min_element(cycle.begin(), cycle.end());
        double bestWalk = *std::min_element(walk.begin(), walk.end());
        std::sort(cycle.begin(), cycle.end());
        std::sort(walk.begin(), walk.end());
        double ratio = bestCycle / bestWalk;
        goalsMet = goalsMet && ratio <= 1.1;
        std::printf("%d extra processes: %d listed by the walk, %d in the table\n", size, listed, service->processTable().count);
        std::printf("  cycle (refresh + 3 entries): best %.3f ms, median %.3f ms\n", bestCycle, cycle[cycle.size() / 2]);
        std::printf("  bare Toolhelp walk:          best %.3f ms, median %.3f ms\n", bestWalk, walk[walk.size() / 2]);
        std::printf("  ratio (best): %.2f, goal at most 1.10: %s\n", ratio, ratio <= 1.1 ? "met" : "NOT MET");
        std::printf("  both programs found running in every cycle: %s\n", running ? "yes" : "NO");
    }

    deleteServiceObject(service);
    setModuleFileNameOverride(nullptr);
    for (HANDLE h : sleepers) {
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
    removeFolder(root);

    if (!ready) {
        std::printf("FAILED: could not start the processes or the service\n");
        return 1;
    }
    std::printf("every size: goal %s, both programs running %s\n", goalsMet ? "met" : "NOT MET", allRunning ? "yes" : "NO");
    return allRunning ? 0 : 1;
}
