/*
 * Every lookup here goes through source(), which is the installed test source when one is set and
 * the platform's own otherwise. The portable rules are applied on top of the raw text it returns:
 * the ProgramW6432 preference, the TEMP then TMP fallback, and the trimming and rejection of
 * machine names.
 */
#include "base/system_info.h"

#include <cstring>

namespace kx {

namespace {
const systemInfoSource* installed = nullptr;

const systemInfoSource& source() { return installed ? *installed : platformSystemInfo(); }

str250 rawEnvText(const char* name) {
    str250 value;
    // The buffer has one place more than the string holds, so cutting at capacity and forcing the
    // terminator below always hands assign a terminated text.
    char buffer[str250::capacity + 1] = {};
    if (name && source().environmentValue(name, buffer, sizeof(buffer))) {
        buffer[str250::capacity] = 0;
        value.assign(buffer);
    }
    return value;
}
} // namespace

void setSystemInfoSource(const systemInfoSource* s) { installed = s; }

str250 getEnvText(const char* name) {
    if (name && std::strcmp(name, "ProgramFiles") == 0) {
        str250 wide = rawEnvText("ProgramW6432");
        if (wide.isNotEmpty()) return wide;
    }
    return rawEnvText(name);
}

str250 tempFolder() {
    str250 folder = getEnvText("TEMP");
    if (folder.isEmpty()) folder = getEnvText("TMP");
    // The backslash is added only while there is room, so a folder of exactly 250 characters comes
    // back without it.
    if (folder.isNotEmpty() && !endsWithBackslash(folder) && folder.length < str250::capacity) folder.append('\\');
    return folder;
}

str50 localMachineName(bool keepDomainPart) {
    // The system may report up to 255 characters; only the first 50 are ever used.
    char buffer[256] = {};
    str50 name;
    if (source().computerName(buffer, sizeof(buffer))) {
        buffer[255] = 0;
        name.assign(buffer);
    }
    if (!keepDomainPart) {
        int dot = findCharNoCase(name, '.');
        if (dot > 0) name = left(name, dot);
    }
    if (name.isEmpty() || startsWithChar(name, '.') || startsWithNoCase(name, "localhost")) return str50();
    name[0] = static_cast<char>(foldAscii(name[0]));
    return name;
}

str100 currentUserName() {
    char buffer[str100::capacity + 1] = {};
    str100 user;
    if (source().userName(buffer, sizeof(buffer))) {
        buffer[str100::capacity] = 0;
        user.assign(buffer);
    }
    return user;
}

} // namespace kx
