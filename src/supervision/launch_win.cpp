#include "supervision/launch.h"

#include "base/win_handle.h"

namespace kx {

namespace {

// The start-up record the farm programs have always been given; 104 bytes in a 64-bit process.
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOW) == launchStartupSize, "STARTUPINFOW has the 64-bit layout");
static_assert(launchCreationFlags == (CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE));
static_assert(launchDefaultPlace == static_cast<uint32_t>(CW_USEDEFAULT));

class windowsLauncher final : public processLauncher {
public:
    int64_t createProcess(const launchRequest& request) override {
        // CreateProcessW may write into the command line, so it gets a copy of its own.
        wstr1000 line = request.commandLine;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwX = request.x;
        startup.dwY = request.y;
        startup.dwXSize = request.xSize;
        startup.dwYSize = request.ySize;
        startup.dwFlags = request.startupFlags;
        if (request.serviceStandardInput) startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION created = {};
        if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, request.creationFlags,
                            nullptr, nullptr, &startup, &created))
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
