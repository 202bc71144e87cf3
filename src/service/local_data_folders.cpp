#include "service/local_data_folders.h"
#include "base/code_page.h"

#include "base/error_text.h"
#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "service/autostart_service.h"

namespace kx {

namespace {
const localDataCalls* installedCalls = nullptr;
const localDataCalls& calls() { return installedCalls ? *installedCalls : platformLocalDataCalls(); }

constexpr uint32_t driveC = 1u << 2;
} // namespace

void setLocalDataCalls(const localDataCalls* c) { installedCalls = c; }

str500 defaultLocalDataFolder(uint32_t logicalDrives, const str250& systemDrive) {
    if ((logicalDrives & driveC) || systemDrive.isEmpty()) return str500("C:\\KX_localdata\\");
    str500 folder(systemDrive);
    folder.append("\\KX_localdata\\");
    return folder;
}

void _kxAutostartservice::createLocalDataFolders() {
    if (cfg.programs[0].Executable.isEmpty()) return;

    if (linuxRules()) {
        // No local cache on Linux, so no cache folders beside the daemon.
        str500 localDataFolder = cfg.programs[0].LocalDataFolder;
        if (localDataFolder.isEmpty()) localDataFolder.assign(linuxDefaultDataFolder());
        createFolderWithRights(localDataFolder, !entries[0].isServer);
        return;
    }
    // The cache folders keep what rights they inherit and only gain the login user.
    str500 cache(exeFolder);
    cache.append("lc64");
    if (createFolderWithRights(cache, false)) {
        cache.append('\\');
        cache.append("lib");
        createFolderWithRights(cache, false);
    }
    str500 tc(exeFolder);
    tc.append("tc");
    createFolderWithRights(tc, false);

    str500 localDataFolder = cfg.programs[0].LocalDataFolder;
    if (localDataFolder.isEmpty()) localDataFolder = defaultLocalDataFolder(calls().logicalDrives(), getEnvText("SystemDrive"));
    // A server machine's data folder keeps its inherited rights; elsewhere the list is replaced.
    createFolderWithRights(localDataFolder, !entries[0].isServer);
}

bool _kxAutostartservice::createFolderWithRights(const str500& path, bool replaceRights) {
    if (path.isEmpty() || folderExists(path)) return true;
    logDebug("Creating folder...  ", path.c_str());
    if (!createFolderRecursive(path)) {
        str250 reason = systemErrorText();
        logError("Unable to create folder", path.c_str(), reason.c_str());
        return false;
    }
    str100 user(cfg.loginUser);
    calls().folderRightsForUser(systemWideOf(path.c_str()), wstr100(systemWideOf(user.c_str())), !replaceRights);
    return true;
}

} // namespace kx
