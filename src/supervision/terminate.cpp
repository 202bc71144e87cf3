#include "supervision/terminate.h"

#include <cstdio>

#include "base/error_text.h"
#include "base/fixed_string.h"
#include "base/platform_rules.h"
#include "supervision/service_host.h"
#include "supervision/process_table.h"
#include "supervision/watch_process.h"

namespace kx {

namespace {

processAccess* installedAccess = nullptr;

str25 pidText(uint32_t pid) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(pid));
    return str25(text);
}

// A process whose age is unknown cannot be told from a stranger that got a reused id.
void logAgeUnknown(_serviceHost& service, uint32_t pid, const char* consequence, uint32_t error) {
    str100 what = pidText(pid);
    what.append(consequence);
    service.logError("Unable to read the start time of process", what.c_str(), systemErrorText(error).c_str());
}

} // namespace

processAccess& theProcessAccess() { return installedAccess ? *installedAccess : platformProcessAccess(); }
void setProcessAccess(processAccess* access) { installedAccess = access; }

void _watchProcess_win::terminateExecutable() {
    str25 name = processName;
    if (namesIgnoreCase()) name.toUpper();
    // An entry without a program would otherwise match every process the system lists without
    // an image name.
    if (name.isEmpty()) return;
    enableDebugPrivilege();
    const _processTable& table = service->processTable();
    for (int32_t i = 0; i < table.count; ++i) {
        const processEntry& listed = table.entry(i);
        if (!sameImage(listed.name, name)) continue;
        terminateDescendants(*service, table, listed.pid, descendantDepth);
        terminatePid(*service, listed.pid, table.readAt);
    }
    theProcessAccess().finishTermination();
}

void terminateDescendants(_serviceHost& service, const _processTable& table, uint32_t pid, int depth) {
    if (depth <= 0) return;
    processAccess& access = theProcessAccess();
    bool parentAgeRead = false;
    uint64_t parentTime = 0;
    for (int32_t i = 0; i < table.count; ++i) {
        const processEntry& child = table.entry(i);
        // The idle process is listed as its own parent.
        if (child.parentPid != pid || child.pid == pid) continue;
        if (!parentAgeRead) {
            if (uint32_t error = access.creationTime(pid, &parentTime)) {
                logAgeUnknown(service, pid, ", its children left running:", error);
                return;
            }
            parentAgeRead = true;
        }
        uint64_t childTime = 0;
        if (uint32_t error = access.creationTime(child.pid, &childTime)) {
            logAgeUnknown(service, child.pid, ", left running:", error);
            continue;
        }
        // Windows keeps a parent id after the parent has gone and hands the id out again: a
        // process older than the holder of its parent id was started by someone else.
        if (childTime < parentTime) {
            service.logDebug("Left running, started before the holder of its parent id:", pidText(child.pid).c_str(),
                             "parent", pidText(pid).c_str());
            continue;
        }
        terminateDescendants(service, table, child.pid, depth - 1);
        terminatePid(service, child.pid, table.readAt);
    }
}

void terminatePid(_serviceHost& service, uint32_t pid, uint64_t listedBefore) {
    processAccess& access = theProcessAccess();
    void* process = nullptr;
    if (uint32_t error = access.openProcess(pid, &process)) {
        service.logError("Unable to open process ", systemErrorText(error).c_str());
        return;
    }
    // The table may be minutes old (a start before this kill can take that long); the id may
    // have gone to another process since. The age is read through the handle that kills, so
    // the process checked is the process killed.
    uint64_t created = 0;
    if (uint32_t error = access.creationTimeOf(process, pid, &created)) {
        logAgeUnknown(service, pid, ", left running:", error);
        access.closeProcess(process);
        return;
    }
    if (created > listedBefore) {
        service.logDebug("Left running, started after the process list was read:", pidText(pid).c_str());
        access.closeProcess(process);
        return;
    }
    if (uint32_t error = access.terminateProcess(process, killedExitCode))
        service.logError("Unable to terminate process", systemErrorText(error).c_str());
    access.closeProcess(process);
}

void enablePrivilege(_serviceHost& service, const char16_t* name) {
    processAccess& access = theProcessAccess();
    str50 shown;
    for (int i = 0; name && name[i] && i < str50::capacity; ++i) shown.append(static_cast<char>(name[i] & 0xFF));

    void* token = nullptr;
    uint32_t tokenError = access.openOwnToken(&token);
    uint64_t luid = 0;
    if (uint32_t error = access.lookupPrivilege(name, &luid)) {
        service.logError(shown.c_str(), "| Unable to LookupPrivilegeValue ", systemErrorText(error).c_str());
    } else if (tokenError) {
        // Without a token there is nothing to adjust; the reason is why it could not be opened.
        service.logError(shown.c_str(), "| Unable to AdjustTokenPrivileges ", systemErrorText(tokenError).c_str());
    } else {
        bool notAllAssigned = false;
        if (uint32_t error = access.enableTokenPrivilege(token, luid, true, &notAllAssigned))
            service.logError(shown.c_str(), "| Unable to AdjustTokenPrivileges ", systemErrorText(error).c_str());
        else if (notAllAssigned)
            service.logError(shown.c_str(), "| AdjustTokenPrivileges: The token does not have the specified privilege. ",
                             systemErrorText(errorNotAllAssigned).c_str());
    }
    if (token) access.closeToken(token);
}

bool enableDebugPrivilege() {
    processAccess& access = theProcessAccess();
    void* token = nullptr;
    if (access.openOwnToken(&token)) return false;
    bool enabled = false;
    uint64_t luid = 0;
    if (access.lookupPrivilege(u"SeDebugPrivilege", &luid) == 0) {
        bool notAllAssigned = false;
        enabled = access.enableTokenPrivilege(token, luid, false, &notAllAssigned) == 0 && !notAllAssigned;
    }
    access.closeToken(token);
    return enabled;
}

} // namespace kx
