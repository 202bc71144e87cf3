// Starting a program under the service's own account, and the arguments a watched entry gives
// its program.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/text_list.h"
#include "config/autostart_cfg.h"

namespace kx {

struct programStart;
// What a service-account start hands to CreateProcessW besides the command line: its creation
// flags and the fields of its STARTUPINFOW that are not zero.
struct launchRequest {
    wstr1000 commandLine;
    uint32_t creationFlags = 0;
    uint32_t startupSize = 0;
    // Position and size of the new console window.
    uint32_t x = 0, y = 0, xSize = 0, ySize = 0;
    uint32_t startupFlags = 0;
    // The service's standard input handle goes into the record's input field.
    bool serviceStandardInput = false;
};

// A new console, and an environment block of 16-bit characters.
constexpr uint32_t launchCreationFlags = 0x410;
// The size of STARTUPINFOW in a 64-bit process.
constexpr uint32_t launchStartupSize = 104;
// CW_USEDEFAULT: the system places and sizes the console.
constexpr uint32_t launchDefaultPlace = 0x80000000u;

// Where service-account processes come from: CreateProcessW on Windows, a recorder in tests.
class processLauncher {
public:
    virtual ~processLauncher() = default;
    // Starts the request's command line with the service's environment, no separate
    // application name, no current folder and no inherited handles. Gives the process id, or -1
    // with the system's error code left for the caller to read.
    virtual int64_t createProcess(const launchRequest& request) = 0;
    // Linux: starts `start` by fork and exec (launch_posix.cpp). Gives the process id, or -1
    // with the reason in `errorText`. Windows starts nothing this way.
    virtual int64_t startLinuxProgram(const programStart& start, str250& errorText) {
        (void)start;
        errorText.assign("Not supported");
        return -1;
    }
};

// What a Linux start needs: no command line to quote, the program and its argument vector.
struct programStart {
    str500 program;
    _textList arguments;
    // The account to run the program as; empty: the daemon's own account and environment.
    str100 user;
    // The file-creation mask of the program, when one was configured (already octal bits).
    bool umaskSet = false;
    uint32_t umaskBits = 0;
};

// "22" configured means the octal mask 022: each decimal digit is taken as an octal one. A digit
// 8 or 9 is no octal digit; such a mask, like one of more than three digits, is refused (false).
bool umaskFromDigits(uint32_t configured, uint32_t& bits);

// Collects the exit status of every program this process started that has ended since, so that
// none is left a zombie (Linux; nothing to do on Windows).
void reapEndedPrograms();

// The launcher in use: the platform's unless a test installed another one.
processLauncher& theLauncher();
// Installs a launcher (null restores the platform's). The caller keeps ownership.
void setLauncher(processLauncher* launcher);
// CreateProcessW in launch_win.cpp; elsewhere one that never starts anything.
processLauncher& platformLauncher();

// The longest application path a service-account start takes.
constexpr int launchPathCapacity = 250;
// Whether `application` fits the launch whole as it is written on the command line: with the
// ".exe" that a path without a known extension gets, and in the double quotes that a path with
// a blank gets. A path cut there would name another program, or none. Under the Linux rules
// the path as it is.
bool launchPathFits(textView<char16_t> application);

// Starts `application` with `arguments` under the service's account. A path that ends in
// neither ".exe", ".bat" nor ".com" gets ".exe". Gives the process id, or -1 when nothing was
// started (an empty path, one that does not fit whole, or a failed creation whose system error
// tells why).
// Under the Linux rules the program is started as it is named, with the arguments as its vector,
// the daemon's environment without the service manager's variables, and the configured mask.
int64_t launchProcess(const wstr250& application, const _textList& arguments, const programStart* linuxStart = nullptr);

// The block's parameter pairs as arguments, in order: each name that is not empty, then its
// value when that is not empty.
_textList defaultArguments(const programCfg& block);

} // namespace kx
