// Whether a running program is still alive inside: each watched thread of a farm program keeps
// the last-write time of one file in the thread-check folder recent.
#include "base/file_system.h"
#include "base/time_text.h"
#include "supervision/service_host.h"
#include "supervision/watch_process.h"

namespace kx {

namespace {

constexpr int64_t threadFileLimitSeconds = 480;
constexpr int threadNameSlots = 5;

} // namespace

bool _watchProcess::checkThreads() {
    if (!enabled) return true;
    inactiveThread.clear();
    const kx::programCfg& block = *programCfg;
    if (block.ThreadToCheckPath.isEmpty() || block.threadToCheckCount == 0) return true;

    int count = block.threadToCheckCount < threadNameSlots ? block.threadToCheckCount : threadNameSlots;
    lastThreadCheckResult = 0;
    oldestThreadFileAge = -1;
    for (int i = 0; i < count; ++i) {
        const str50& name = block.ThreadToCheck[i];
        if (name.isEmpty()) continue;

        // The folder is tried as configured first; the derived settings drop its trailing
        // backslash, so normally the lookup with the separator is the one that finds the file.
        str250 path(block.ThreadToCheckPath);
        path.append(name);
        int64_t written = 0;
        bool stale = false;
        if (!fileInfo(path, &written, nullptr)) {
            path.assign(block.ThreadToCheckPath);
            if (path.length < str250::capacity) path.append(pathSeparator());
            path.append(name);
            if (!fileInfo(path, &written, nullptr)) {
                service->logError("No thread file found: ", path.c_str());
                stale = true;
            }
        }
        if (!stale && nowSeconds() - written > oldestThreadFileAge) oldestThreadFileAge = nowSeconds() - written;
        if (!stale && nowSeconds() > written + threadFileLimitSeconds) {
            service->logError("Inactive thread file", path.c_str(), statusTimeText(written).c_str());
            stale = true;
        }
        if (stale) {
            inactiveThread = name;
            return false;
        }
    }
    lastThreadCheckResult = 1;
    return true;
}

} // namespace kx
