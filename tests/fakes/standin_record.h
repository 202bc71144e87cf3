// Driving the stand-in farm programs (tests/standin) from Windows tests: a farm laid out in a
// temporary folder with copies of the stand-ins, their control files, and what their record
// files say. Windows builds only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx::test {

// One start as the stand-in recorded it.
struct standinStart {
    uint32_t pid = 0;
    std::string role;
    std::wstring path, commandLine;
    std::vector<std::wstring> argv;
};

// A farm folder under the temporary folder: <root>\farm\bin\win64\ with the four stand-ins,
// <root>\farm\autoload\ and <root>\service\ (a folder of its own, as the service's is). Removed
// with everything in it, after every program started through it has been ended.
class standinFarm {
public:
    standinFarm();
    ~standinFarm();
    standinFarm(const standinFarm&) = delete;
    standinFarm& operator=(const standinFarm&) = delete;

    bool ready() const { return isReady; }
    std::wstring root, farm, bin, autoload, service;

    // Path of a stand-in copy in bin (or any folder given), e.g. program(L"kxClient").
    std::wstring program(const std::wstring& name, const std::wstring& folder = L"") const;
    // Copies a stand-in into another folder under its own or a new name.
    bool copyProgram(const std::wstring& name, const std::wstring& toPath) const;

    // Starts a program the way the service does: no separate application name, a new console.
    // The command line is used as given. Gives the process id, 0 on failure.
    uint32_t start(const std::wstring& commandLine);
    // Waits (polling, at most `ms`) for a started process to end; its exit code, or -1 if it
    // still runs.
    int64_t waitForExit(uint32_t pid, uint32_t ms);
    bool isRunning(uint32_t pid);

    // Control file and record of the program at `programPath`.
    static bool writeControl(const std::wstring& programPath, const std::string& lines);
    static std::vector<std::string> recordLines(const std::wstring& programPath);
    // The recorded start of process `pid`; false when there is none (yet).
    static bool startOf(const std::wstring& programPath, uint32_t pid, standinStart& start);
    // The texts of the events recorded by process `pid`, without their time.
    static std::vector<std::string> eventsOf(const std::wstring& programPath, uint32_t pid);
    // Waits (polling, at most `ms`) until process `pid` has recorded an event that begins with
    // `text`.
    static bool waitForEvent(const std::wstring& programPath, uint32_t pid, const std::string& text, uint32_t ms);

private:
    struct child {
        uint32_t pid;
        void* process;
    };
    std::vector<child> children;
    bool isReady = false;
};

// Polls `done` every 20 ms for at most `ms`; true as soon as it is.
bool waitUntil(const std::function<bool()>& done, uint32_t ms);

std::string utf8Of(const std::wstring& text);
std::wstring wideOfUtf8(const std::string& text);
bool writeBytes(const std::wstring& path, const std::string& bytes);
bool readBytes(const std::wstring& path, std::string& bytes);
// Last-write time in 100 ns units, 0 for a missing file.
uint64_t lastWriteOf(const std::wstring& path);

} // namespace kx::test
