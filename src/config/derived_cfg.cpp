#include "config/derived_cfg.h"

#include <cstring>

#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "config/encoded_values.h"

namespace kx {

namespace {

int findExact(const char* text, const char* part) {
    const char* at = std::strstr(text, part);
    return at ? static_cast<int>(at - text) : -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

template <int N> void dropTrailingSeparator(_fixedString<N>& s) {
    // "/" alone is the Linux root, not a folder with a separator behind it.
    if (endsWithChar(s, pathSeparator()) && !(linuxRules() && s.length == 1)) s.setLength(s.length - 1);
}

// Windows paths are written with backslashes whichever way they were configured; on Linux "/"
// is the separator and a backslash is an ordinary character of a name.
template <int N> void systemSlashes(_fixedString<N>& s) {
    if (!linuxRules()) slashesToBackslashes(s);
}

// A client name prefix ending in "-" gets the machine's number, the last one or two digits of
// its name, zero-padded to three: "render-" on WS-PC07 => "render-007", on NODE123 =>
// "render-023". A name whose digits reach back to its first two characters adds nothing.
void appendClientNumber(str50& clientName) {
    if (clientName.isEmpty() || !endsWithChar(clientName, '-')) return;
    str50 name = localMachineName(false);
    int length = name.length;
    if (length == 0 || !isDigit(name[length - 1])) return;
    int p = length - 1;
    while (p >= 1 && isDigit(name[p]) && p > length - 3) --p;
    if (p < 1) return;
    int number = 0;
    for (int i = p + 1; i < length; ++i) number = number * 10 + (name[i] - '0');
    clientName.appendNumberPadded(number, 3);
}

// A configured password that does not decode stops the read; the record keeps the value as
// configured, so the plain text only passes through a scratch copy.
template <int N> bool checkPasswordDecodes(const _fixedString<N>& field, int capacity, const char* failure, str250& errorText) {
    if (field.isEmpty()) return true;
    secretText<200> scratch;
    if (decodeConfiguredValue(str200(field), capacity, scratch.text)) return true;
    errorText.assign(failure);
    return false;
}

// Brings the program path into its plain form; false when it may not be used as configured.
bool decodeExecutable(programCfg& block, bool plainExecutableAllowed) {
    if (block.Executable.isEmpty()) return true;
    if (hasMarker(block.Executable, "kxCA")) return decodeCA(block.Executable, 500);
    if (startsWithNoCase(block.Executable, "debug")) {
        erase(block.Executable, 0, 5);
        return true;
    }
    return plainExecutableAllowed;
}

} // namespace

// Every plain password of the service comes from these three: a build that never decodes a
// password leaves them out.
bool decodeConfiguredValue(const str200& configured, int capacity, str200& plain) {
    plain = configured;
    if (decodeCA(plain, capacity)) return true;
    wipe(plain);
    return false;
}

bool plainLoginPassword(const _autostartCfg& cfg, str150& plain) {
    plain = cfg.loginPassword;
    if (decodeCA(plain, 150) && decodeCB(plain, 150)) return true;
    wipe(plain);
    return false;
}

// "-user" travels as domain/user/password with the password in its command-line encoding; a
// password that does not fit gives an empty last part.
str500 userLaunchValue(const _autostartCfg& cfg) {
    secretText<200> password;
    password.text = cfg.loginPassword;
    if (hasMarker(password.text, "kxCA")) decodeCA(password.text, 200); // a failure keeps the copy
    if (hasMarker(password.text, "kxCB")) decodeCB(password.text, 200);
    secretText<200> encoded;
    encoded.text = encodeForCommandLine(password.text);
    str500 value(cfg.loginDomain);
    value.append('/');
    value.append(cfg.loginUser);
    value.append('/');
    value.append(encoded.text);
    return value;
}

bool userValueCarriesPassword(const _autostartCfg& cfg) {
    str500 value = userLaunchValue(cfg);
    bool carries = value.length > cfg.loginDomain.length + 1 + cfg.loginUser.length + 1;
    wipe(value);
    return carries;
}

str500 farmRoot(const programCfg& block) {
    str500 root;
    int bin = linuxRules() ? findExact(block.Executable.c_str(), "/bin/") : findNoCase(block.Executable, "\\bin\\");
    if (bin >= 0) root = left(block.Executable, bin);
    else root = folderOf(folderOf(folderOf(block.Executable)));
    dropTrailingSeparator(root);
    return root;
}

void buildLaunchParams(programCfg& block, const _autostartCfg& cfg) {
    if (findNoCase(block.Executable, "\\kx") >= 0 || findNoCase(block.Executable, "/kx") >= 0) addParam(block, "-Service", {});
    if (block.localCopy) addParam(block, "-kxRoot", farmRoot(block));
    dropTrailingSeparator(block.LocalDataFolder);
    if (block.LocalDataFolder.isNotEmpty()) addParam(block, "-LocalDataFolder", block.LocalDataFolder);
    dropTrailingSeparator(block.ThreadToCheckPath);
    if (block.ThreadToCheckPath.isNotEmpty()) addParam(block, "-ThreadCheckFolderPD", block.ThreadToCheckPath);
    if (block.StartExeDebugMode) addParam(block, "-Debug", {});
    // Only the place: the value is built for each start (userLaunchValue) and wiped after it.
    if (cfg.changeUser) addParam(block, "-user", {});
}

bool deriveCfg(_autostartCfg& cfg, bool plainExecutableAllowed, str250& errorText) {
    errorText.clear();
    bool result = true;

    appendClientNumber(cfg.useClientName);

    systemSlashes(cfg.azureCloudConnectorHost);
    systemSlashes(cfg.azureProgramShareHost);
    systemSlashes(cfg.azureDataShareHost);
    systemSlashes(cfg.linuxKXMountFileserverShare);
    systemSlashes(cfg.linuxKXMountLocalFolder);
    if (cfg.linuxKXMountLocalFolder.isEmpty()) cfg.linuxKXMountLocalFolder.assign("/mnt/KXNetShare");

    if (!checkPasswordDecodes(cfg.loginPassword, 150, " Unable to decode loginPassword", errorText)) return false;
    if (!checkPasswordDecodes(cfg.domainAdminPass, 200, " Unable to decode domainAdminPass", errorText)) return false;
    if (!checkPasswordDecodes(cfg.addLocalUserPassword, 100, " Unable to decode addLocalUserPassword", errorText)) return false;

    for (programCfg& block : cfg.programs) {
        // The cache's rules name Windows files: on Linux every program runs from where it is
        // configured, and its command line is that of a program without a local copy.
        if (linuxRules() && block.localCopy) {
            block.localCopy = false;
            if (block.Executable.isNotEmpty()) cfg.localCopyRefused = true;
        }
        systemSlashes(block.LocalDataFolder);
        systemSlashes(block.ThreadToCheckPath);
        // The path may still be encoded here: "-Service" and "-kxRoot" are settled again when
        // the watched entry applies its block.
        buildLaunchParams(block, cfg);
        if (!cfg.changeMachineName && cfg.useClientName.isNotEmpty()) addParam(block, "-OMN", cfg.useClientName);
        if (!decodeExecutable(block, plainExecutableAllowed)) {
            errorText.assign(" Unable to decode executable");
            result = false;
        }
        if (!linuxRules()) {
            slashesToBackslashes(block.Executable);
            replaceAllNoCase(block.Executable, "bin\\lx64\\kxClient", "bin\\win64\\kxClient");
            if (block.Executable.isNotEmpty() && !endsWithNoCase(block.Executable, ".exe")) block.Executable.append(".exe");
        }
        if (farmRoot(block).length < 5) block.localCopy = false;
    }
    if (result && linuxRules() && !linuxKeysUsable(cfg, errorText)) result = false;
    return result;
}

bool linuxKeysUsable(const _autostartCfg& cfg, str250& reason) {
    if (cfg.linuxKXMountFileserverShare.isNotEmpty() && cfg.linuxKXMountType > 1) {
        reason.assign(" linuxKXMountType=");
        reason.appendNumber(cfg.linuxKXMountType);
        reason.append(" names no mount type (0 cifs, 1 nfs)");
        return false;
    }
    bool maskUsable = cfg.linuxUMask <= 777;
    for (uint32_t rest = cfg.linuxUMask; rest > 0 && maskUsable; rest /= 10) maskUsable = rest % 10 <= 7;
    if (cfg.linuxUMaskSet && !maskUsable) {
        reason.assign(" linuxUMask=");
        reason.appendNumber(cfg.linuxUMask);
        reason.append(" is no file mask: each digit 0 to 7, at most 777");
        return false;
    }
    return true;
}

} // namespace kx
