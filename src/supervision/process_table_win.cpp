/*
 * Lists processes from a Toolhelp snapshot, handing each to the visitor as a listedProcess, and
 * gives the system time in the unit of process creation times; platformProcessSource hands out one
 * shared instance.
 */
#include "base/win_handle.h"
#include "supervision/process_table.h"

namespace kx {

namespace {

class toolhelpSource final : public processSource {
public:
    bool walk(visitor visit, void* context) override {
        uniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return false;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        // Without a first entry nothing was listed: false, and the visitor is never called.
        if (!Process32FirstW(snapshot.get(), &entry)) return false;
        do {
            listedProcess process;
            process.pid = entry.th32ProcessID;
            process.parentPid = entry.th32ParentProcessID;
            // The name points into `entry`, which Process32NextW overwrites, so it lasts one visit
            // only.
            process.imageName = reinterpret_cast<const char16_t*>(entry.szExeFile);
            if (!visit(process, context)) break;
        } while (Process32NextW(snapshot.get(), &entry));
        return true;
    }

    uint64_t systemTime() override {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // Joins both 32-bit halves into one 100 ns count since 1601.
        return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }
};

} // namespace

processSource& platformProcessSource() {
    static toolhelpSource source;
    return source;
}

} // namespace kx
