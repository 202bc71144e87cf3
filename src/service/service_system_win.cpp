#include <cstddef>

#include "base/win_handle.h"
#include "service/instance_lock.h"
#include "service/autostart_service.h"
#include "supervision/process_table.h"

namespace kx {

static_assert(sizeof(serviceStatusRecord) == sizeof(SERVICE_STATUS), "the status record mirrors SERVICE_STATUS");
static_assert(offsetof(serviceStatusRecord, waitHint) == offsetof(SERVICE_STATUS, dwWaitHint), "same field order");

namespace {

void WINAPI serviceMainThunk(DWORD argc, LPWSTR* argv) { serviceMain(argc, reinterpret_cast<char16_t**>(argv)); }
// The Ex form: the plain handler of RegisterServiceCtrlHandlerW is documented with the classic
// control codes only, and the pre-shutdown notification is one of the extended ones.
DWORD WINAPI ctrlHandlerThunk(DWORD control, DWORD, LPVOID, LPVOID) {
    serviceCtrlHandler(control);
    return NO_ERROR;
}

class windowsServiceSystem final : public serviceSystem {
public:
    int startDispatcher() override {
        SERVICE_TABLE_ENTRYW table[2] = {};
        table[0].lpServiceName = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(serviceName.c_str()));
        table[0].lpServiceProc = serviceMainThunk;
        return StartServiceCtrlDispatcherW(table);
    }
    void* registerCtrlHandler() override {
        return RegisterServiceCtrlHandlerExW(reinterpret_cast<const wchar_t*>(serviceName.c_str()), ctrlHandlerThunk, nullptr);
    }
    void reportStatus(void* statusHandle, const serviceStatusRecord& status) override {
        SERVICE_STATUS record;
        static_assert(sizeof(record) == sizeof(status));
        std::memcpy(&record, &status, sizeof(record));
        SetServiceStatus(static_cast<SERVICE_STATUS_HANDLE>(statusHandle), &record);
    }
    void* createStopEvent() override { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    void signalEvent(void* event) override {
        if (event) SetEvent(static_cast<HANDLE>(event));
    }
    void closeEvent(void* event) override {
        if (event) CloseHandle(static_cast<HANDLE>(event));
    }
    // The lock only the service can take decides, not the names of running programs, which any
    // user can choose. A lock that cannot be made here never keeps the service from starting.
    bool anotherInstanceRunning(const char* name) override { return takeInstanceLock(name) == instanceLock::heldByAnother; }
    void exitProcess(uint32_t code) override { ExitProcess(code); }
};

} // namespace

serviceSystem& platformServiceSystem() {
    static windowsServiceSystem system;
    return system;
}

} // namespace kx
