#include "config/autostart_cfg.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/error_text.h"
#include "config/derived_cfg.h"

namespace kx {

namespace {

using valueView = textView<char>;

bool isTrue(valueView v) { return v.data[0] == '1'; }

// Decimal conversion of the value's first 50 characters: leading white space, a sign, digits up
// to the first non-digit; no digits give 0. The 32-bit form saturates like a 32-bit strtol, so
// every platform reads the same numbers.
int64_t number64(valueView v) {
    str50 cut;
    cut.assign(v);
    return std::strtoll(cut.c_str(), nullptr, 10);
}
int32_t number32(valueView v) {
    int64_t n = number64(v);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

template <auto Field> void setText(_autostartCfg& cfg, valueView v) { (cfg.*Field).assign(v); }
template <auto Field> void setFlag(_autostartCfg& cfg, valueView v) { cfg.*Field = isTrue(v); }
// Narrower fields keep the low bits: 300 in an 8-bit field is 44.
template <auto Field> void setNumber(_autostartCfg& cfg, valueView v) {
    using fieldType = std::remove_reference_t<decltype(cfg.*Field)>;
    cfg.*Field = static_cast<fieldType>(number32(v));
}
void setTime(_autostartCfg& cfg, valueView v) { cfg.time = number64(v); }
void setUMask(_autostartCfg& cfg, valueView v) {
    cfg.linuxUMask = static_cast<uint16_t>(number32(v));
    cfg.linuxUMaskSet = true;
}

template <int B, auto Field> void setBlockText(_autostartCfg& cfg, valueView v) { (cfg.programs[B].*Field).assign(v); }
template <int B, auto Field> void setBlockFlag(_autostartCfg& cfg, valueView v) { cfg.programs[B].*Field = isTrue(v); }
template <int B> void setNoLocalCopy(_autostartCfg& cfg, valueView v) { cfg.programs[B].localCopy = !isTrue(v); }

// The list has five places; a sixth name for the same program is dropped.
template <int B> void addThread(_autostartCfg& cfg, valueView v) {
    programCfg& block = cfg.programs[B];
    if (block.threadToCheckCount >= 5) return;
    block.ThreadToCheck[block.threadToCheckCount].assign(v);
    ++block.threadToCheckCount;
}

// "name;value" splits at the first ";". Without one, or with it in front, the whole text is
// the name: "-X;1" => (-X, 1), "-Y" => (-Y, ""), ";a" => (;a, "").
template <int B> void addParamLine(_autostartCfg& cfg, valueView v) {
    paramPair pair;
    pair.name.assign(v);
    int split = findCharNoCase(pair.name, ';');
    if (split > 0) {
        pair.value.assign(valueView(pair.name.characters + split + 1, pair.name.length - split - 1));
        pair.name = left(pair.name, split);
    }
    addParam(cfg.programs[B], pair);
}

struct cfgKey {
    const char* key;
    void (*apply)(_autostartCfg&, valueView);
};

using C = _autostartCfg;
using P = programCfg;

// Tried in this order; the first key the line starts with wins.
const cfgKey keys[] = {
    {"loginUser=", setText<&C::loginUser>},
    {"loginPassword=", setText<&C::loginPassword>},
    {"loginDomain=", setText<&C::loginDomain>},
    {"LoadUserProfile=", setFlag<&C::LoadUserProfile>},
    {"ElevateToken=", setFlag<&C::ElevateToken>},
    {"StartOnce=", setFlag<&C::StartOnce>},
    {"writeLogFile=", setFlag<&C::writeLogFile>},
    {"UseLogFile=", setFlag<&C::writeLogFile>},
    {"StartupWaittime=", setNumber<&C::StartupWaittime>},
    {"azureCloudConnectorHost=", setText<&C::azureCloudConnectorHost>},
    {"azureCloudConnectorIp=", setText<&C::azureCloudConnectorIp>},
    {"azureProgramShareHost=", setText<&C::azureProgramShareHost>},
    {"azureProgramShareIp=", setText<&C::azureProgramShareIp>},
    {"azureDataShareHost=", setText<&C::azureDataShareHost>},
    {"azureDataShareIp=", setText<&C::azureDataShareIp>},
    {"domainAdmin=", setText<&C::domainAdmin>},
    {"domainAdminPass=", setText<&C::domainAdminPass>},
    {"domainOU=", setText<&C::domainOU>},
    {"domainURL=", setText<&C::domainURL>},
    {"loginAddUserToAdminGroup=", setFlag<&C::loginAddUserToAdminGroup>},
    {"useClientName=", setText<&C::useClientName>},
    {"addUserToMachine=", setFlag<&C::addUserToMachine>},
    {"addLoginUserToMachine=", setFlag<&C::addUserToMachine>},
    {"changeMachineName=", setFlag<&C::changeMachineName>},
    {"changeUser=", setFlag<&C::changeUser>},
    {"restartMachine=", setFlag<&C::restartMachine>},
    {"openFireWallports=", setFlag<&C::openFireWallports>},
    {"addLocalUser=", setText<&C::addLocalUser>},
    {"addLocalUserPassword=", setText<&C::addLocalUserPassword>},
    {"setTimeZone=", setFlag<&C::setTimeZone>},
    {"time=", setTime},
    {"timeZoneOffset=", setNumber<&C::timeZoneOffset>},
    {"timeZoneID=", setNumber<&C::timeZoneID>},
    {"timeIsSummertime=", setFlag<&C::timeIsSummertime>},
    {"linuxKXMountExecute=", setFlag<&C::linuxKXMountExecute>},
    {"linuxKXMountType=", setNumber<&C::linuxKXMountType>},
    {"linuxKXMountFileserverShare=", setText<&C::linuxKXMountFileserverShare>},
    {"linuxKXMountLocalFolder=", setText<&C::linuxKXMountLocalFolder>},
    {"linuxKXMountFlags=", setText<&C::linuxKXMountFlags>},
    {"linuxAllowSshLogin=", setFlag<&C::linuxAllowSshLogin>},
    {"linuxUMask=", setUMask},
    {"Executable=", setBlockText<0, &P::Executable>},
    {"Executable2=", setBlockText<1, &P::Executable>},
    {"LocalDataFolder=", setBlockText<0, &P::LocalDataFolder>},
    {"LocalDataFolder2=", setBlockText<1, &P::LocalDataFolder>},
    {"BackupServer=", setBlockFlag<0, &P::BackupServer>},
    {"BackupServer2=", setBlockFlag<1, &P::BackupServer>},
    {"NoLocalCopy=", setNoLocalCopy<0>},
    {"NoLocalCopy2=", setNoLocalCopy<1>},
    {"StartExeDebugMode=", setBlockFlag<0, &P::StartExeDebugMode>},
    {"StartExeDebugMode2=", setBlockFlag<1, &P::StartExeDebugMode>},
    {"ThreadToCheck=", addThread<0>},
    {"ThreadToCheck2=", addThread<1>},
    {"ThreadToCheckPath=", setBlockText<0, &P::ThreadToCheckPath>},
    {"ThreadToCheckPath2=", setBlockText<1, &P::ThreadToCheckPath>},
    {"addParam=", addParamLine<0>},
    {"addParam2=", addParamLine<1>},
};

void applyLine(_autostartCfg& cfg, const std::string& line) {
    std::size_t begin = 0, end = line.size();
    while (begin < end && line[begin] == ' ') ++begin;
    while (end > begin && line[end - 1] == ' ') --end;
    if (begin == end || line[begin] == '#') return;
    if (std::memchr(line.data() + begin, '=', end - begin) == nullptr) return;
    if (line[end - 1] == '\r') --end;

    const char* text = line.data() + begin;
    std::size_t length = end - begin;
    for (const cfgKey& k : keys) {
        std::size_t keyLength = std::strlen(k.key);
        if (length < keyLength || !equalCharsNoCase(text, k.key, keyLength)) continue;
        std::size_t from = keyLength, to = length;
        while (from < to && text[from] == ' ') ++from;
        while (to > from && text[to - 1] == ' ') --to;
        if (from < to) k.apply(cfg, valueView(text + from, to - from));
        return;
    }
}

} // namespace

_autostartCfg::_autostartCfg() {
    writeLogFile = false;
    resetCfg(*this);
}

void resetCfg(_autostartCfg& cfg) {
    bool keepWriteLogFile = cfg.writeLogFile;
    // Every field is an integer, a flag or a character array, so all-zero bytes are the
    // cleared record; it also overwrites any password of the previous read.
    std::memset(static_cast<void*>(&cfg), 0, sizeof(cfg));
    cfg.writeLogFile = keepWriteLogFile;
    cfg.programs[0].localCopy = true;
    cfg.programs[1].localCopy = true;
    cfg.loginAddUserToAdminGroup = true;
    cfg.LoadUserProfile = true;
    cfg.ElevateToken = true;
    cfg.StartupWaittime = 20;
    cfg.changeUser = true;
    cfg.linuxKXMountLocalFolder.assign("/mnt/KXNetShare");
    cfg.linuxKXMountExecute = true;
    cfg.linuxAllowSshLogin = true;
    cfg.linuxUMask = 2;
    cfg.openFireWallports = true;
}

void parseCfgLine(_autostartCfg& cfg, std::string& line) {
    applyLine(cfg, line);
    wipeBytes(line.data(), line.size());
    line.clear();
}

void addParam(programCfg& block, const paramPair& pair) {
    uint32_t used = block.paramCount < 15 ? block.paramCount : 15;
    for (uint32_t i = 0; i < used; ++i) {
        paramPair& p = block.params[i];
        if (p.name.length == pair.name.length && std::memcmp(p.name.characters, pair.name.characters, pair.name.length) == 0) {
            p = pair;
            return;
        }
    }
    if (block.paramCount < 10) block.params[block.paramCount++] = pair;
}

void addParam(programCfg& block, const char* name, valueView value) {
    paramPair pair;
    pair.name.assign(name);
    pair.value.assign(value);
    addParam(block, pair);
}

bool readConfigText(_autostartCfg& cfg, const char* bytes, std::size_t size, str250& errorText) {
    errorText.clear();
    resetCfg(cfg);
    // Split at LF, dropping the CR of a CR LF pair as a text stream would: every platform then
    // sees the same lines.
    std::string line;
    line.reserve(1024);
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && bytes[i] != '\n') continue;
        std::size_t end = i;
        if (i < size && end > begin && bytes[end - 1] == '\r') --end;
        if (i < size || end > begin) {
            line.assign(bytes + begin, end - begin);
            parseCfgLine(cfg, line);
        }
        begin = i + 1;
    }
    return deriveCfg(cfg, false, errorText);
}

namespace {

// The whole file in one heap block; every block given up on the way is wiped first, since the
// file holds passwords.
class fileBytes {
public:
    ~fileBytes() { release(); }
    // Ends at the end of the file or at a read error (or when no bigger block can be had): what
    // was read by then is the file.
    void read(std::FILE* file) {
        for (;;) {
            if (size == capacity && !grow()) return;
            std::size_t got = std::fread(bytes + size, 1, capacity - size, file);
            size += got;
            if (got == 0) return;
        }
    }
    const char* data() const { return bytes; }
    std::size_t length() const { return size; }

private:
    bool grow() {
        std::size_t bigger = capacity ? 2 * capacity : 4096;
        char* block = static_cast<char*>(std::malloc(bigger));
        if (!block) return false;
        if (size) std::memcpy(block, bytes, size);
        release();
        bytes = block;
        capacity = bigger;
        return true;
    }
    void release() {
        if (bytes) wipeBytes(bytes, capacity);
        std::free(bytes);
        bytes = nullptr;
    }
    char* bytes = nullptr;
    std::size_t size = 0, capacity = 0;
};

} // namespace

bool readConfigFile(_autostartCfg& cfg, const str250& path, str250& errorText) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        str250 reason(" Unable to open file! ");
        reason.append(systemErrorText());
        resetCfg(cfg);
        errorText = reason;
        return false;
    }
    fileBytes content;
    content.read(file);
    std::fclose(file);
    return readConfigText(cfg, content.data(), content.length(), errorText);
}

} // namespace kx
