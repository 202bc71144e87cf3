#include "service/local_data_folders.h"
#include "audit/broad_write.h"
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

str500 localDataFolderOf(const str500& configured) {
    if (configured.isNotEmpty()) return configured;
    if (linuxRules()) return str500(linuxDefaultDataFolder());
    return defaultLocalDataFolder(calls().logicalDrives(), getEnvText("SystemDrive"));
}

std::vector<std::string> farmDataFolders(const _autostartCfg& cfg) {
    std::vector<std::string> folders;
    if (cfg.programs[0].Executable.isEmpty()) return folders;
    folders.push_back(localDataFolderOf(cfg.programs[0].LocalDataFolder).c_str());
    for (const programCfg& program : cfg.programs)
        if (program.Executable.isNotEmpty() && program.ThreadToCheckPath.isNotEmpty()) folders.push_back(program.ThreadToCheckPath.c_str());
    return folders;
}

void _kxAutostartservice::createLocalDataFolders() {
    if (cfg.programs[0].Executable.isEmpty()) return;

    if (linuxRules()) {
        // No local cache on Linux, so no cache folders beside the daemon.
        createFolderWithRights(localDataFolderOf(cfg.programs[0].LocalDataFolder), !entries[0].isServer);
        return;
    }
    // The cache folders inherit nothing from the service's folder (often one that every user may
    // change); they get their own protected lists at every start, new or not.
    str500 cache(exeFolder);
    cache.append("lc64");
    if (createCacheFolder(cache)) {
        str500 lib = cache;
        lib.append('\\');
        lib.append("lib");
        if (createCacheFolder(lib)) secureCacheFolder(lib);
        secureCacheFolder(cache, "lib");
    }
    str500 tc(exeFolder);
    tc.append("tc");
    if (createCacheFolder(tc)) secureCacheFolder(tc);

    // A server machine's data folder keeps its inherited rights; elsewhere the list is replaced.
    createFolderWithRights(localDataFolderOf(cfg.programs[0].LocalDataFolder), !entries[0].isServer);
}

bool _kxAutostartservice::createCacheFolder(const str500& path) {
    // A link at a cache root would have every folder and file of the cache made wherever it
    // leads; nothing is created through it.
    if (entryKindOf(path) == entryKind::link) {
        logError("Cache folder refused: ", path.c_str(), "is a link");
        return false;
    }
    if (folderExists(path)) return true;
    logDebug("Creating folder...  ", path.c_str());
    if (createFolderRecursive(path)) return true;
    str250 reason = systemErrorText();
    logError("Unable to create folder", path.c_str(), reason.c_str());
    return false;
}

bool _kxAutostartservice::createFolderWithRights(const str500& path, bool replaceRights) {
    if (path.isEmpty()) return true;
    // A link at the data folder's name would lead the service and the farm programs to files
    // wherever it points; nothing is created through it or given rights.
    if (entryKindOf(path) == entryKind::link) {
        logError("Local data folder refused: ", path.c_str(), "is a link");
        return false;
    }
    // An existing folder keeps its list: the broad-write check warns when others may write it.
    if (folderExists(path)) return true;
    logDebug("Creating folder...  ", path.c_str());
    str500 parent = folderOf(path);
    str100 user(cfg.loginUser);
    // The folders above are made as any other; the data folder itself comes into being with its
    // rights.
    if (!createFolderRecursive(parent) ||
        !calls().createFolderForUser(systemWideOf(path.c_str()), wstr100(systemWideOf(user.c_str())), !replaceRights)) {
        str250 reason = systemErrorText();
        const bool made = folderExists(path);
        // The account lookup finds no such user and sets no error of its own: the reason is the
        // user, not the folder (which is there).
        if (made && linuxRules() && user.isNotEmpty() && loginUserId(user.c_str()) < 0) {
            reason.assign("no local account is named ");
            reason.append(user.c_str());
            reason.append(" (loginUser=)");
        }
        // Made, but not given its rights: the farm programs may be unable to write there.
        logError(made ? "Unable to set the rights of folder" : "Unable to create folder", path.c_str(), reason.c_str());
        return false;
    }
    return true;
}

} // namespace kx
