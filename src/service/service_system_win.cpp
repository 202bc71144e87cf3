#include <cstddef>

#include "base/win_handle.h"
#include "service/autostart_service.h"

namespace kx {

static_assert(sizeof(serviceStatusRecord) == sizeof(SERVICE_STATUS), "the status record mirrors SERVICE_STATUS");
static_assert(offsetof(serviceStatusRecord, waitHint) == offsetof(SERVICE_STATUS, dwWaitHint), "same field order");

namespace {

void WINAPI serviceMainThunk(DWORD argc, LPWSTR* argv) { serviceMain(argc, reinterpret_cast<char16_t**>(argv)); }
void WINAPI ctrlHandlerThunk(DWORD control) { serviceCtrlHandler(control); }

// Counts the processes of one image name with a Toolhelp snapshot.
int countImage(const char* imageName) {
    uniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        const wchar_t* name = entry.szExeFile;
        const char* want = imageName;
        while (*name && *want && foldAscii(static_cast<char>(*name)) == foldAscii(*want)) {
            ++name;
            ++want;
        }
        if (*name == 0 && *want == 0) ++count;
    }
    return count;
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
        return RegisterServiceCtrlHandlerW(reinterpret_cast<const wchar_t*>(serviceName.c_str()), ctrlHandlerThunk);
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
    bool anotherInstanceRunning(const char* name) override {
        str25 image(name);
        if (endsWithNoCase(image, ".exe")) image.setLength(image.length - 4);
        image.append(".exe");
        return countImage(image.c_str()) > 1;
    }
};

} // namespace

serviceSystem& platformServiceSystem() {
    static windowsServiceSystem system;
    return system;
}

} // namespace kx
