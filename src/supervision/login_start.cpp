#include "service/kx_service.h"
#include "supervision/watch_process.h"

namespace kx {

// The start in the login user's account is not built yet: the watched programs start only with
// "changeUser=0" (under the service's account) until then.
bool _watchProcess_win::startExecutable(const str500&, const _textList&, bool) {
    service->logError("Starting as the login user is not available; set changeUser=0 to start under the service account");
    return false;
}

} // namespace kx
