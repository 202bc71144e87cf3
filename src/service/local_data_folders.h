// The folders the service creates once its configuration is read: the cache folders beside the
// service and the machine's local data folder, each given the login user's rights when it is
// new. The members that create them belong to the service object (autostart_service.h); this
// header holds the folder rule and the platform calls behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fixed_string.h"

namespace kx {

struct _autostartCfg;

// The machine's local data folder when none is configured (bit 2 of the logical-drive mask is
// drive C:):
//   C: present                     => C:\KX_localdata\ (whatever SystemDrive says)
//   no C:, SystemDrive "D:"        => D:\KX_localdata\ .
//   no C:, SystemDrive empty/unset => C:\KX_localdata\ .
str500 defaultLocalDataFolder(uint32_t logicalDrives, const str250& systemDrive);

// The local data folder of a program whose setting is `configured`: the setting, or the
// machine's default (defaultLocalDataFolder on Windows, /var/lib/kx_localdata/ on Linux).
str500 localDataFolderOf(const str500& configured);

// The folders whose files the service judges (the local data folder, each program's thread-check
// folder), for the broad-write check; none without a program.
std::vector<std::string> farmDataFolders(const _autostartCfg& cfg);

// What the folder creation asks of the system. Tests install their own (null restores the
// platform's); the caller keeps ownership.
struct localDataCalls {
    // GetLogicalDrives: bit 0 is A:, bit 2 is C:.
    uint32_t (*logicalDrives)();
    // createFolderForUser of the access rights: the last folder of the path, with its rights.
    bool (*createFolderForUser)(const wstr500& path, const wstr100& user, bool keepExisting);
};
const localDataCalls& platformLocalDataCalls();
void setLocalDataCalls(const localDataCalls* calls);

} // namespace kx
