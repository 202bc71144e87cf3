#include "tools/service_query.h"

#include "base/system_info.h"

namespace kx {

serviceQuery queryInstalledService() { return serviceQuery(); }

processCheck serviceProcessCheck(int64_t pid, int64_t startMark, const serviceQuery&) {
    if (pid <= 0) return processCheck::unknown;
    int64_t now = processStartMark(pid);
    if (now == 0) return processCheck::gone;
    // An id given out again belongs to a process started later.
    if (startMark != 0 && now != startMark) return processCheck::gone;
    return processCheck::runs;
}

} // namespace kx
