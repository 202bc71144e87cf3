// Test fixture of the termination tests, never shipped: a chain of processes, each the child of
// the one before.
//   spawn_chain.exe <seconds> [<program> ...]
// starts the first program (a copy of this one under another name) with <seconds> and the rest
// of the list, then waits <seconds> and exits 0. A copy that cannot start its child exits 2 at
// once. Started detached: no console, so no console host joins the tree.
#include <cstdlib>
#include <string>

#include "base/win.h"

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (argc > 2) {
        std::string command = "\"" + std::string(argv[2]) + "\" " + std::to_string(seconds);
        for (int i = 3; i < argc; ++i) command += " \"" + std::string(argv[i]) + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started = {};
        if (!CreateProcessA(argv[2], command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup, &started))
            return 2;
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}
