#include "supervision/launch.h"

#include "base/win_handle.h"

namespace kx {

namespace {

// The start-up record the farm programs have always been given; 104 bytes in a 64-bit process.
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOW) == 104, "STARTUPINFOW has the 64-bit layout");

class windowsLauncher final : public processLauncher {
public:
    int64_t createProcess(const wstr1000& commandLine) override {
        // CreateProcessW may write into the command line, so it gets a copy of its own.
        wstr1000 line = commandLine;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwX = CW_USEDEFAULT;
        startup.dwY = CW_USEDEFAULT;
        startup.dwXSize = CW_USEDEFAULT;
        startup.dwYSize = CW_USEDEFAULT;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION created = {};
        if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &created))
            return -1;
        uniqueNullHandle process(created.hProcess), thread(created.hThread);
        return static_cast<int64_t>(created.dwProcessId);
    }
};

} // namespace

void reapEndedPrograms() {}

processLauncher& platformLauncher() {
    static windowsLauncher launcher;
    return launcher;
}

} // namespace kx
