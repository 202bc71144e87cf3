// Configuration files of any bytes: reading, applying every line and deriving the settings must
// keep every count and text within its place; kxcfg's check and show of the same bytes must end
// with a report, never a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/system_info.h"
#include "config/autostart_cfg.h"
#include "config/cfg_check.h"
#include "config/derived_cfg.h"
#include "tools/cfg_tool.h"

namespace {

const char* const machines[] = {"WS-PC07", "NODE123", "render01.farm.local", "localhost", ".x", "", "A7"};
const char* machine = machines[0];

bool fakeComputerName(char* buffer, uint32_t capacity) {
    std::strncpy(buffer, machine, capacity - 1);
    buffer[capacity - 1] = 0;
    return true;
}
bool noValue(const char*, char*, uint32_t) { return false; }
bool noUser(char*, uint32_t) { return false; }
const kx::systemInfoSource fakeMachine{fakeComputerName, noValue, noUser};

template <int N, typename Ch> void checkText(const kx::_fixedString<N, Ch>& s) {
    if (s.length > N || s.characters[s.length] != 0) std::abort();
}

void checkBlock(const kx::programCfg& b) {
    if (b.threadToCheckCount > 5 || b.paramCount > 10) std::abort();
    checkText(b.Executable);
    checkText(b.LocalDataFolder);
    checkText(b.ThreadToCheckPath);
    for (const auto& t : b.ThreadToCheck) checkText(t);
    for (const auto& p : b.params) {
        checkText(p.name);
        checkText(p.value);
    }
}

void check(const kx::_autostartCfg& cfg) {
    for (const auto& b : cfg.programs) checkBlock(b);
    checkText(cfg.loginUser);
    checkText(cfg.loginPassword);
    checkText(cfg.useClientName);
    checkText(cfg.linuxKXMountLocalFolder);
    if (cfg.programs[2].Executable.isNotEmpty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto cfg = std::make_unique<kx::_autostartCfg>();
    kx::setSystemInfoSource(&fakeMachine);
    machine = machines[size % (sizeof(machines) / sizeof(machines[0]))];

    // The record is reused as the service reuses it: each read must start from a clean reset.
    kx::str250 errorText;
    kx::readConfigText(*cfg, reinterpret_cast<const char*>(data), size, errorText);
    checkText(errorText);
    check(*cfg);
    // What each watched entry does when it applies its block.
    for (auto& b : cfg->programs) kx::buildLaunchParams(b, *cfg);
    check(*cfg);

    // The tool: every finding names a line of the input (or the file), and its status follows them.
    kx::cfgCheckReport report = kx::checkConfigText(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    int worst = 0;
    for (const kx::cfgFinding& f : report.findings) {
        if (f.line < 0 || static_cast<std::size_t>(f.line) > lines || f.message.empty()) std::abort();
        worst = static_cast<int>(f.severity) > worst ? static_cast<int>(f.severity) : worst;
    }
    if (report.exitStatus() != worst) std::abort();
    kx::formatReport(report, "fuzz.cfg");
    std::string shown;
    int status = kx::showConfigText(reinterpret_cast<const char*>(data), size, "C:\\kx\\", shown);
    if (status != 0 && status != 2) std::abort();
    return 0;
}
