#include <string>

#include "base/win_handle.h"
#include "base/service_names.h"
#include "report/event_log.h"

namespace kx {

namespace {

class windowsEventLog final : public eventLogSystem {
public:
    void reportEvent(uint16_t type, uint16_t category, uint32_t eventId, const char* text) override {
        if (!text) return;
        // The narrow texts of the log are in the ANSI code page, as the file names they carry.
        int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (length <= 0) return;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length) <= 0) return;
        HANDLE source = RegisterEventSourceW(nullptr, reinterpret_cast<const wchar_t*>(serviceName.c_str()));
        if (!source) return;
        const wchar_t* inserts[1] = {wide.c_str()};
        ReportEventW(source, type, category, eventId, nullptr, 1, 0, inserts, nullptr);
        DeregisterEventSource(source);
    }
};

} // namespace

eventLogSystem& platformEventLogSystem() {
    static windowsEventLog system;
    return system;
}

} // namespace kx
