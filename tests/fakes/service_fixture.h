// A service object in a folder of its own, in virtual time. Paths use backslashes as on a farm
// machine: under Wine they are real folders, on the build host the backslashes are simply part
// of flat file names in the test's working folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/system_info.h"
#include "service/autostart_service.h"
#include "service/local_data_folders.h"
#include "service/startup_paths.h"
#include "test_files.h"
#include "virtual_clock.h"

namespace kx::test {


// Applying a configuration creates the local data folder, by default on drive C:. The fixture
// makes the machine one without C: whose SystemDrive is the fixture's own folder, so that the
// default folder lands there and no test writes to the real (or the Wine prefix's) C:.
inline std::string fixtureSystemDrive;
inline bool fixtureEnvironment(const char* name, char* buffer, uint32_t capacity) {
    if (std::string(name) == "SystemDrive") {
        std::snprintf(buffer, capacity, "%s", fixtureSystemDrive.c_str());
        return true;
    }
    return platformSystemInfo().environmentValue(name, buffer, capacity);
}
inline uint32_t fixtureDrives() { return 0; }

class serviceFixture {
public:
    explicit serviceFixture(const std::string& folderName, int64_t wallStart = 1765000000, uint32_t tickStart = 3600000)
        : clock(wallStart, tickStart), folder(folderName) {
#ifdef _WIN32
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
#else
        for (const char* name : {"kxAutostartservice.cfg", "kxAutostartservice.log", "kxAutostartservice_Errors.log",
                                 "kxAutostartservice_previous.log", "kxAutostartservice_Errors_previous.log", "kxAutostartservice.status"})
            std::remove((folder + "\\" + name).c_str());
#endif
        exePath = folder + "\\kxAutostartservice.exe";
        setModuleFileNameOverride(exePath.c_str());
        fixtureSystemDrive = folder;
        machine = {platformSystemInfo().computerName, fixtureEnvironment, platformSystemInfo().userName};
        setSystemInfoSource(&machine);
        drives = {fixtureDrives, platformLocalDataCalls().createFolderForUser};
        setLocalDataCalls(&drives);
        setConsoleCapture(&console);
        // A stop seen by an earlier test's pauses is not this one's.
        noteStopSeen(false);
        setStopWatch({});
        service = newServiceObject();
        char arg0[] = "kxAutostartservice.exe";
        char* argv[] = {arg0, nullptr};
        service->resolveStartupPaths(1, argv);
    }
    ~serviceFixture() {
        deleteServiceObject(service);
        noteStopSeen(false);
        setStopWatch({});
        setConsoleCapture(nullptr);
        setModuleFileNameOverride(nullptr);
        setLocalDataCalls(nullptr);
        setSystemInfoSource(nullptr);
    }

    std::string path(const char* name) const { return folder + "\\" + name; }
    void writeCfg(const std::string& content) { writeFile(path("kxAutostartservice.cfg"), content); }
    std::string mainLog() const { return readFile(path("kxAutostartservice.log")); }
    std::string errorLog() const { return readFile(path("kxAutostartservice_Errors.log")); }

    virtualClock clock;
    systemInfoSource machine{};
    localDataCalls drives{};
    std::string folder;
    std::string exePath;
    std::string console;
    _kxAutostartservice* service = nullptr;
};

// A configuration with which init succeeds and nothing is started.
inline const char* minimalCfg =
    "loginUser=render\r\n"
    "loginPassword=secret\r\n"
    "Executable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n";

} // namespace kx::test
