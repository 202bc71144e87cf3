// Room config/: the configuration file, its values and what follows from them; it reads and judges
// text, and runs nothing.
//
// The configuration record of the service and its reader. The record is a plain fixed-size
// struct (no heap) embedded in the service object; fields carry the names of their keys in
// kxAutostartservice.cfg, a file of key=value lines where "#" starts a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fixed_string.h"

namespace kx {

// One command parameter of a farm program: "-LocalDataFolder" and its value (may be empty).
struct paramPair {
    str500 name;
    str500 value;
};

// The settings of one watched program. Block 0 takes the "...=" keys, block 1 the "...2="
// keys; block 2 has no keys and stays empty.
struct programCfg {
    uint16_t threadToCheckCount;
    bool BackupServer;
    bool localCopy;
    bool StartExeDebugMode;
    str500 Executable;
    str500 LocalDataFolder;
    str500 ThreadToCheckPath;
    str50 ThreadToCheck[5];
    uint32_t paramCount;
    // addParam fills at most 10 of the 15 places.
    paramPair params[15];
};

struct _autostartCfg {
    // Everything cleared, writeLogFile off, then the defaults of resetCfg.
    _autostartCfg();

    programCfg programs[3];

    str100 loginUser;
    str150 loginPassword;
    str100 loginDomain;
    bool loginAddUserToAdminGroup;
    bool addUserToMachine;
    str200 domainAdmin;
    str200 domainAdminPass;
    str200 domainOU;
    str200 domainURL;
    str25 addLocalUser;
    str100 addLocalUserPassword;
    bool writeLogFile;
    bool LoadUserProfile;
    bool ElevateToken;
    bool StartOnce;
    uint8_t StartupWaittime;
    bool changeUser;
    str150 azureCloudConnectorHost;
    str50 azureCloudConnectorIp;
    str150 azureProgramShareHost;
    str50 azureProgramShareIp;
    str150 azureDataShareHost;
    str50 azureDataShareIp;
    str150 linuxKXMountFileserverShare;
    str50 linuxKXMountLocalFolder;
    str150 linuxKXMountFlags;
    bool linuxKXMountExecute;
    uint8_t linuxKXMountType;
    bool linuxAllowSshLogin;
    bool linuxUMaskSet;
    uint16_t linuxUMask;
    // The folder the service writes its Prometheus metrics into after every cycle and at the
    // stop (a textfile collector's folder); empty: no metrics.
    str250 metricsFolder;
    int64_t time;
    int32_t timeZoneOffset;
    bool setTimeZone;
    bool timeIsSummertime;
    uint16_t timeZoneID;
    str50 useClientName;
    bool changeMachineName;
    bool restartMachine;
    bool openFireWallports;

    // Not a key: the service sets it when one of its entries watches the farm server, so that
    // error lines reach the main log.
    bool serverWatched;
    // Not a key: set by the derivation under the Linux rules when a block asked for a local
    // copy, which the daemon does not make.
    bool localCopyRefused;
};

// Zeroes the whole record except writeLogFile, then sets the defaults: localCopy in the first
// two blocks, loginAddUserToAdminGroup, LoadUserProfile, ElevateToken, changeUser,
// linuxKXMountExecute, linuxAllowSshLogin, openFireWallports; StartupWaittime 20,
// linuxUMask 2, linuxKXMountLocalFolder "/mnt/KXNetShare".
void resetCfg(_autostartCfg& cfg);

// Applies one line of the file and empties it (its characters are overwritten first: it may
// have held a password). Keys match at the start of the line, "=" included, in any case;
// "loginUser = x" matches nothing. An empty value changes nothing.
void parseCfgLine(_autostartCfg& cfg, std::string& line);

// How the reader stores the value of a key.
enum class cfgValueKind : uint8_t {
    text,        // copied, cut at the field's capacity
    encoded,     // a text that is normally "kxCA"-encoded: passwords and program paths
    flag,        // on when the value starts with "1"
    inverseFlag, // "NoLocalCopy": off when the value starts with "1"
    number,      // decimal, kept in the field's width (300 in 8 bits is 44)
    threadName,  // one more of the program's five thread names
    parameter,   // "name;value", one more of the program's ten parameters
};

// One key of the file as the reader knows it, for tools that explain a file.
struct cfgKeyInfo {
    const char* key; // with its "=": "loginUser="
    cfgValueKind kind;
    int block;       // the program block a per-program key fills (0 or 1), -1 for a global key
    int width;       // characters kept for texts, thread names and parameters; bits of a number
    bool isSigned;   // numbers only
    // Numbers only: what the field holds, to compare with what the file wrote.
    int64_t (*storedNumber)(const _autostartCfg& cfg);
};

// The keys in the order a line is tried against them.
int cfgKeyCount();
const cfgKeyInfo& cfgKeyAt(int index);

// What the reader makes of one line (without its LF). `text` is the line without its outer
// blanks (and CR); `value` the value after the key, without blanks; `keyIndex` the key that
// matched (for `matched` and `emptyValue`).
struct cfgLineMatch {
    enum kind { ignored, noEquals, unknownKey, emptyValue, matched } what = ignored;
    int keyIndex = -1;
    textView<char> text;
    textView<char> value;
};
cfgLineMatch matchCfgLine(textView<char> line);

// Hands every line of a file's bytes to `use`, split as the reader splits them: at LF, a CR
// before it dropped, a last line without line end included. Line n of the file is the n-th call.
void forEachCfgLine(const char* bytes, std::size_t size, void (*use)(void* context, std::string& line), void* context);

// Replaces the pair of the same name (exact bytes) or appends it while fewer than 10 are used;
// the eleventh distinct name is dropped.
void addParam(programCfg& block, const paramPair& pair);
void addParam(programCfg& block, const char* name, textView<char> value);

// Resets the record, applies every line of the text (CR LF or LF, any length, a last line
// without line end included) and derives the settings; a derivation failure gives its own text.
bool readConfigText(_autostartCfg& cfg, const char* bytes, std::size_t size, str250& errorText);

// readConfigText on the bytes of the file. A file that cannot be opened resets the record and
// gives " Unable to open file! " and the system error; `opened`, when given, tells the two
// failures apart.
bool readConfigFile(_autostartCfg& cfg, const str250& path, str250& errorText, bool* opened = nullptr);

// What stands at the configuration path. Only a name that does not exist at all is missing: a
// folder, or a file that cannot even be looked at (a folder on the way that the service may not
// search), is named as what it is, never as a file that is not there.
enum class cfgPathKind { missing, folder, present };
cfgPathKind cfgPathKindOf(const str250& path);

// StartupWaittime as the file at `path` sets it, with nothing else of the file applied or
// derived; the default 20 when the file or the line is missing.
uint8_t readStartupWaittime(const str250& path);

} // namespace kx
