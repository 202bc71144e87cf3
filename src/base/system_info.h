// What the service asks the machine about itself: environment values, the temporary folder, the
// computer name, the account it runs under and the path of its own executable. The raw lookups
// sit behind a source that tests replace, so the naming rules can be checked against any machine
// name on any host.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

// The environment value of `name`, cut at 250 characters; empty when unset. "ProgramFiles" is
// answered with "ProgramW6432" when that is set, so a 32-bit view still finds the 64-bit folder.
str250 getEnvText(const char* name);

// TEMP, else TMP, ending in a backslash; empty when neither is set.
str250 tempFolder();

// The computer name for log names and client names:
//   "render01.farm.local" => "Render01" (keepDomainPart: "Render01.farm.local")
//   "", ".x", "localhost", "LOCALHOST.lan" => ""
str50 localMachineName(bool keepDomainPart);

// The account that runs this process (at most 100 characters); empty when unknown.
str100 currentUserName();

// This process's id.
int64_t currentProcessId();
// What tells one process with id `pid` from a later one given the same id: its creation time as
// the system keeps it (Linux: clock ticks after boot, from /proc; Windows: the creation time in
// 100-ns units). 0 when the process is not there or cannot be asked.
int64_t processStartMark(int64_t pid);

// The path of this program's executable as the system names it, read into `buffer` of `size`
// characters: on Windows GetModuleFileNameA (the ANSI code page's form, the one the narrow calls
// read) or GetModuleFileNameW, on Linux the link /proc/self/exe. No terminator is promised.
// `written` gets the characters read; `size` when the path did not fit, so the caller tells a cut
// path (which names another file) by a full buffer. Returns the system error code (errno on
// Linux), 0 when the system answered; `written` is then 0 only for an empty answer. Every caller
// keeps its own limits: the start-up paths 250 characters, the installation what it registers.
uint32_t ownExecutablePath(char* buffer, uint32_t size, uint32_t& written);
#ifdef _WIN32
uint32_t ownExecutablePath(char16_t* buffer, uint32_t size, uint32_t& written);
#endif

// The raw lookups. Each writes at most `capacity` characters, terminator included, cutting
// longer values, and returns false when the system has no answer.
struct systemInfoSource {
    bool (*computerName)(char* buffer, uint32_t capacity);
    bool (*environmentValue)(const char* name, char* buffer, uint32_t capacity);
    bool (*userName)(char* buffer, uint32_t capacity);
};

// The platform's own lookups (system_info_win.cpp, system_info_posix.cpp).
const systemInfoSource& platformSystemInfo();
// Installs other lookups for tests (null restores the platform's). The caller keeps ownership.
void setSystemInfoSource(const systemInfoSource* source);

} // namespace kx
