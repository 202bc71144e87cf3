// The name of a log's previous generation. The logs as the service writes them (their lines'
// escaping, the roll-over, outages) are tested through the service object
// (tests/service/service_log_test.cpp).
#include "report/log_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace {

TEST(LogFile, PreviousGenerationNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\farm\\sub\\log\\kxAutostartservice_Render01.log", "C:\\farm\\sub\\log\\kxAutostartservice_Render01_previous.log"},
        {"C:\\farm\\kxAutostartservice_Errors.log", "C:\\farm\\kxAutostartservice_Errors_previous.log"},
        {"C:\\farm\\kxService.LOG", "C:\\farm\\kxService_previous.LOG"},
        {"C:\\farm\\sub\\log\\", "C:\\farm\\sub\\log\\_previous"}, // a folder as log name: never a real file
        {"", ""},
        {"C:\\" + std::string(240, 'l') + ".log", ""}, // does not fit: deleted instead
    };
    for (const auto& [path, previous] : cases) EXPECT_EQ(previousLogGeneration(str250(path.c_str())).c_str(), previous) << path;
}

} // namespace
} // namespace kx
