// The settings derived from the configuration file once it is read: the client name with the
// machine's number, backslashed folders, decoded passwords and program paths, and the command
// parameters each watched program is started with.
#pragma once

#include "base/fixed_string.h"
#include "config/autostart_cfg.h"

namespace kx {

// Completes the record after a file read. Fails with " Unable to decode loginPassword" (and
// the same for domainAdminPass, addLocalUserPassword) at once, or with " Unable to decode
// executable" after all blocks are done when a program path neither decodes nor carries the
// "debug" prefix (unless plainExecutableAllowed).
bool deriveCfg(_autostartCfg& cfg, bool plainExecutableAllowed, str250& errorText);

// Adds the automatic parameters to a block in this order, each only when it applies:
// "-Service", "-kxRoot", "-LocalDataFolder", "-ThreadCheckFolderPD", "-Debug", "-user".
// Running it again replaces their values and appends names that are new.
void buildLaunchParams(programCfg& block, const _autostartCfg& cfg);

// The farm's root folder from the program path, without a trailing backslash:
//   C:\Farm\bin\win64\kxClient.exe => C:\Farm      D:\a\b\c.exe => D:
str500 farmRoot(const programCfg& block);

} // namespace kx
