// The settings derived from the configuration file once it is read: the client name with the
// machine's number, backslashed folders, decoded passwords and program paths, and the command
// parameters each watched program is started with.
#pragma once

#include "base/fixed_string.h"
#include "config/autostart_cfg.h"

namespace kx {

// A buffer for a decoded password that wipes itself on every way out of its scope. Plain
// passwords live in such buffers only; the record keeps every password as configured.
template <int N> struct secretText {
    _fixedString<N> text;
    secretText() = default;
    secretText(const secretText&) = delete;
    secretText& operator=(const secretText&) = delete;
    ~secretText() { wipe(text); }
};

// The configured value decoded with scheme "kxCA" (capacity of its field), as the read checks
// it; a plain value comes back unchanged. False, with `plain` wiped, when it does not decode.
bool decodeConfiguredValue(const str200& configured, int capacity, str200& plain);

// The login password for the logon: decoded with "kxCA" and then "kxCB" (capacity 150). False,
// with `plain` wiped, when either fails.
bool plainLoginPassword(const _autostartCfg& cfg, str150& plain);

// The value of "-user" for one start: loginDomain/loginUser/ and the password in its command-line
// encoding (empty when it does not fit). The record holds only the place of "-user"; the caller
// wipes the value after the start.
str500 userLaunchValue(const _autostartCfg& cfg);
// Whether that value carries a password: false for an empty one and for one that does not fit.
bool userValueCarriesPassword(const _autostartCfg& cfg);

// Completes the record after a file read. Passwords stay as configured: one that does not decode
// fails with " Unable to decode loginPassword" (and the same for domainAdminPass,
// addLocalUserPassword) at once. Fails with " Unable to decode executable" after all blocks are
// done when a program path neither decodes nor carries the "debug" prefix (unless
// plainExecutableAllowed).
bool deriveCfg(_autostartCfg& cfg, bool plainExecutableAllowed, str250& errorText);

// The Linux daemon's own keys, as it can use them: with a share to mount, a mount type it knows
// (0 cifs, 1 nfs); when linuxUMask= is in the file, a mask whose every digit is 0 to 7 (so at
// most 777). False with the reason, the words the daemon refuses the file with and the check
// reports. Under the Linux rules deriveCfg fails with it.
bool linuxKeysUsable(const _autostartCfg& cfg, str250& reason);

// Adds the automatic parameters to a block in this order, each only when it applies:
// "-Service", "-kxRoot", "-LocalDataFolder", "-ThreadCheckFolderPD", "-Debug", "-user" (its
// place only, with an empty value: see userLaunchValue). Running it again replaces their values and appends names that are new.
void buildLaunchParams(programCfg& block, const _autostartCfg& cfg);

// The farm's root folder from the program path, without a trailing backslash:
//   C:\Farm\bin\win64\kxClient.exe => C:\Farm      D:\a\b\c.exe => D:
str500 farmRoot(const programCfg& block);

} // namespace kx
