#include "service/startup_paths.h"

#include <cstring>

#include "base/system_info.h"
#include "base/version.h"
#include "localcache/file_system.h"
#include "service/kx_service.h"

namespace kx {

namespace {
const char* moduleOverride = nullptr;
}

void setModuleFileNameOverride(const char* path) { moduleOverride = path; }

str250 parentFolder(const str250& path) {
    if (path.length < 3) return path;
    str250 r = path;
    if (endsWithBackslash(r)) r.setLength(r.length - 1);
    int last = findLastBackslash(r);
    bool unc = r.characters[1] == '\\';
    if (last > 1) {
        int previous = -1;
        for (int i = last - 1; i >= 0; --i)
            if (r.characters[i] == '\\') {
                previous = i;
                break;
            }
        // "\\server\share": the backslash in front of the share lies within the leading pair's
        // reach only for a share root, which has no parent.
        if (!(unc && previous >= 0 && previous < 2)) r.setLength(last);
    }
    if (r.length < 250) r.append('\\');
    return r;
}

namespace {
bool isPlaceholder(const char* s, int begin, int end) { return end - begin >= 2 && s[begin] == '<' && s[end - 1] == '>'; }
} // namespace

str250 normalisePath(const str250& path) {
    if (path.length <= 1) return path;
    str250 p = path;
    slashesToBackslashes(p);

    bool unc = p.length >= 2 && p.characters[0] == '\\' && p.characters[1] == '\\';
    str250 collapsed;
    if (unc) collapsed.append("\\");
    for (int i = 0; i < p.length; ++i) {
        if (p.characters[i] == '\\' && collapsed.length > 0 && collapsed.characters[collapsed.length - 1] == '\\' &&
            !(unc && collapsed.length == 1))
            continue;
        collapsed.append(p.characters[i]);
    }

    // Resolve "..\" from left to right: each removes itself and the folder in front of it.
    str250 r;
    int start = 0;
    const char* s = collapsed.characters;
    while (start < collapsed.length) {
        int end = start;
        while (end < collapsed.length && s[end] != '\\') ++end;
        bool withSlash = end < collapsed.length;
        bool dotdot = end - start == 2 && s[start] == '.' && s[start + 1] == '.' && withSlash;
        if (dotdot && r.length > 0) {
            // The folder in front: from the backslash before r's last one.
            int cut = r.length - 1; // r ends in a backslash here
            int prev = cut - 1;
            while (prev >= 0 && r.characters[prev] != '\\') --prev;
            int folderBegin = prev + 1;
            bool removable = cut > folderBegin && !isPlaceholder(r.characters, folderBegin, cut) &&
                             !(r.characters[cut - 1] == ':' && folderBegin == 0) && !(unc && prev <= 1);
            if (removable) {
                r.setLength(folderBegin);
                start = end + 1;
                continue;
            }
        }
        r.appendBytes(s + start, static_cast<std::size_t>(end - start));
        if (withSlash) r.append('\\');
        start = end + 1;
    }
    return r;
}

bool folderExistsTrim(str250 path) {
    if (path.length < 3) return false;
    if (endsWithBackslash(path)) path.setLength(path.length - 1);
    return folderExists(path.c_str());
}

bool _kxService::exeFolderOf(const char* argv0) {
    str250 path = moduleOverride ? str250(moduleOverride) : moduleFileName();
    if (path.isEmpty() && argv0) {
        path.assign(argv0);
        if (path.length < 4) path.clear();
        bool relative = path.isNotEmpty() && path.characters[0] != '\\' && path.characters[1] != ':' && findCharNoCase(path, '\\') >= 0;
        if (relative) {
            str250 dir = currentDirectory();
            if (dir.length > 3 && !endsWithBackslash(dir)) dir.append('\\');
            int rest = 0;
            for (int at = findNoCase(path, "..\\", 0); at >= 0; at = findNoCase(path, "..\\", at + 3)) {
                dir = parentFolder(dir);
                rest = at + 3;
            }
            str250 joined = dir;
            joined.appendBytes(path.characters + rest, static_cast<std::size_t>(path.length - rest));
            path = joined;
        }
    }
    if (path.isEmpty()) return false;
    exeFolder = parentFolder(path);
    return true;
}

bool _kxService::resolveStartupPaths(int argc, char** argv) {
    const char* argv0 = argc >= 1 && argv ? argv[0] : nullptr;
    if (!exeFolderOf(argv0)) return false;
    exeFolder = normalisePath(exeFolder);

    cfgFile = exeFolder;
    // Development builds keep their executables three folders below the configuration.
    if (std::strstr(cfgFile.c_str(), "_release") || std::strstr(cfgFile.c_str(), "_debug")) {
        cfgFile.append("../../../");
        cfgFile = normalisePath(cfgFile);
    }
    cfgFile.append(programNameText);
    cfgFile.append(".cfg");

    logFile.clear();
    int bin = findNoCase(exeFolder, "\\bin\\", 0);
    if (bin >= 0) {
        str250 logFolder = left(exeFolder, bin + 1);
        logFolder.append("sub\\log\\");
        if (folderExistsTrim(logFolder)) {
            str250 stem = logFolder;
            stem.append(programNameText);
            stem.append("_");
            stem.append(localMachineName(false).c_str());
            errorLogFile = stem;
            errorLogFile.append("_Errors.log");
            logFile = stem;
            logFile.append(".log");
        }
        // Without the shared log folder the logs stay beside the executable, as in a tree
        // without "\bin\": a folder path as log file would make every line fail.
    }
    if (logFile.isEmpty()) {
        logFile = exeFolder;
        logFile.append(programNameText);
        logFile.append(".log");
        errorLogFile = exeFolder;
        errorLogFile.append(programNameText);
        errorLogFile.append("_Errors.log");
    }

    for (int i = 1; i < argc; ++i)
        if (argv[i] && equalsNoCase(argv[i], "-test")) consoleMode = true;
    return true;
}

} // namespace kx
