#include "service/startup_paths.h"

#include <cstring>
#include <initializer_list>

#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/system_info.h"
#include "base/version.h"
#include "service/kx_service.h"

namespace kx {

namespace {
const char* moduleOverride = nullptr;
}

void setModuleFileNameOverride(const char* path) { moduleOverride = path; }

namespace {

// "/a/b/c" => "/a/b/", "/a/" => "/", "/" => "/": the root stays the root, as a drive root does.
str250 linuxParentFolder(const str250& path) {
    if (path.isEmpty()) return path;
    str250 r = path;
    if (r.length > 1 && endsWithChar(r, '/')) r.setLength(r.length - 1);
    int last = -1;
    for (int i = r.length - 1; i >= 0; --i)
        if (r.characters[i] == '/') {
            last = i;
            break;
        }
    if (last >= 0) r.setLength(last);
    if (r.length < 250) r.append('/');
    return r;
}

} // namespace

str250 parentFolder(const str250& path) {
    if (linuxRules()) return linuxParentFolder(path);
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
bool isDotDot(const char* s, int begin, int end) { return end - begin == 2 && s[begin] == '.' && s[begin + 1] == '.'; }

template <int N> _fixedString<N> normalised(const _fixedString<N>& path) {
    if (path.length <= 1) return path;
    const bool windows = !linuxRules();
    const char separator = pathSeparator();
    _fixedString<N> p = path;
    if (windows) slashesToBackslashes(p);

    bool unc = windows && p.length >= 2 && p.characters[0] == '\\' && p.characters[1] == '\\';
    _fixedString<N> collapsed;
    if (unc) collapsed.append("\\");
    for (int i = 0; i < p.length; ++i) {
        if (p.characters[i] == separator && collapsed.length > 0 && collapsed.characters[collapsed.length - 1] == separator &&
            !(unc && collapsed.length == 1))
            continue;
        collapsed.append(p.characters[i]);
    }

    // Resolve "..\" from left to right: each removes itself and the folder in front of it.
    _fixedString<N> r;
    int start = 0;
    const char* s = collapsed.characters;
    while (start < collapsed.length) {
        int end = start;
        while (end < collapsed.length && s[end] != separator) ++end;
        bool withSlash = end < collapsed.length;
        bool dotdot = isDotDot(s, start, end) && withSlash;
        if (dotdot && r.length > 0) {
            // The folder in front: from the backslash before r's last one.
            int cut = r.length - 1; // r ends in a backslash here
            int prev = cut - 1;
            while (prev >= 0 && r.characters[prev] != separator) --prev;
            int folderBegin = prev + 1;
            bool removable = cut > folderBegin && !isPlaceholder(r.characters, folderBegin, cut) &&
                             !isDotDot(r.characters, folderBegin, cut) && !(windows && r.characters[cut - 1] == ':' && folderBegin == 0) &&
                             !(unc && prev <= 1);
            if (removable) {
                r.setLength(folderBegin);
                start = end + 1;
                continue;
            }
        }
        r.appendBytes(s + start, static_cast<std::size_t>(end - start));
        if (withSlash) r.append(separator);
        start = end + 1;
    }
    return r;
}

} // namespace

str250 normalisePath(const str250& path) { return normalised(path); }
str500 normalisePath(const str500& path) { return normalised(path); }

bool folderExistsTrim(str250 path) {
    if (path.length < 3) return false;
    // folderExists drops the trailing backslash itself, except of a drive or share root, whose
    // form without it names something else ("C:" is the current folder of drive C).
    return folderExists(path.c_str());
}

namespace {

// A start-up path is composed in a larger text first and kept only when it fits.
str1000 composed(textView<char> base, std::initializer_list<const char*> pieces) {
    str1000 path;
    path.append(base);
    for (const char* piece : pieces) path.append(piece);
    return path;
}

bool fitsStartupPath(const str1000& path) { return path.length <= str250::capacity; }

} // namespace

void _kxService::pathDoesNotFit(textView<char> path, bool cutBySystem) {
    startupPathError.assign("Path longer than 250 characters: ");
    startupPathError.append(path);
    if (cutBySystem) startupPathError.append("...");
}

void _kxService::useTemporaryLogs() {
    str250 temp = tempFolder();
    str1000 log = composed(temp.view(), {"kxService.log"});
    str1000 errors = composed(temp.view(), {"kxService_Errors.log"});
    // A log that cannot be named in full is not written at all.
    logFile.assign(fitsStartupPath(log) ? log.c_str() : "");
    errorLogFile.assign(fitsStartupPath(errors) ? errors.c_str() : "");
}

bool _kxService::exeFolderOf(const char* argv0) {
    str250 path;
    if (moduleOverride) {
        if (textLength(moduleOverride) > str250::capacity) {
            pathDoesNotFit(textView<char>(moduleOverride, str250::capacity), true);
            return false;
        }
        path.assign(moduleOverride);
    } else if (!moduleFileName(path)) {
        pathDoesNotFit(path.view(), true);
        return false;
    }
    if (path.isEmpty() && argv0) {
        if (textLength(argv0) > str250::capacity) {
            pathDoesNotFit(textView<char>(argv0, str250::capacity), true);
            return false;
        }
        path.assign(argv0);
        if (path.length < 4) path.clear();
        const char separator = pathSeparator();
        bool relative = path.isNotEmpty() && path.characters[0] != separator && findCharNoCase(path, separator) >= 0 &&
                        (linuxRules() || path.characters[1] != ':');
        if (relative) {
            str250 dir;
            if (!currentDirectory(dir)) {
                pathDoesNotFit(composed(dir.view(), {path.c_str()}).view(), true);
                return false;
            }
            if (dir.length > (linuxRules() ? 1 : 3) && !endsWithChar(dir, separator)) dir.append(separator);
            const char* up = linuxRules() ? "../" : "..\\";
            int rest = 0;
            for (int at = findNoCase(path, up, 0); at >= 0; at = findNoCase(path, up, at + 3)) {
                dir = parentFolder(dir);
                rest = at + 3;
            }
            str1000 joined = composed(dir.view(), {path.c_str() + rest});
            if (!fitsStartupPath(joined)) {
                pathDoesNotFit(joined.view(), false);
                return false;
            }
            path.assign(joined.c_str());
        }
    }
    if (path.isEmpty()) return false;
    exeFolder = parentFolder(path);
    return true;
}

bool _kxService::resolveStartupPaths(int argc, char** argv) {
    startupPathError.clear();
    // The switch comes first, so that a failure below reaches the console too.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && equalsNoCase(argv[i], "-test")) consoleMode = true;

    const char* argv0 = argc >= 1 && argv ? argv[0] : nullptr;
    if (!exeFolderOf(argv0)) {
        exeFolder.clear();
        cfgFile.clear();
        useTemporaryLogs();
        return false;
    }
    exeFolder = normalisePath(exeFolder);
    if (!composeFilePaths()) {
        cfgFile.clear();
        useTemporaryLogs();
        return false;
    }
    return true;
}

str1000 sharedLogFolder(const str250& exeFolder) {
    const bool windows = !linuxRules();
    const char* binPart = std::strstr(exeFolder.c_str(), "/bin/");
    int bin = windows ? findNoCase(exeFolder, "\\bin\\", 0) : binPart ? static_cast<int>(binPart - exeFolder.c_str()) : -1;
    if (bin < 0) return {};
    return composed(left(exeFolder, bin + 1).view(), {windows ? "sub\\log\\" : "sub/log/"});
}

str1000 logFileStem(const str250& exeFolder) {
    str1000 logFolder = sharedLogFolder(exeFolder);
    if (logFolder.isNotEmpty()) {
        if (fitsStartupPath(logFolder) && folderExistsTrim(str250(logFolder.c_str())))
            return composed(logFolder.view(), {programNameText, "_", localMachineName(false).c_str()});
        // Without the shared log folder the logs stay beside the executable, as in a tree
        // without "\bin\": a folder path as log file would make every line fail.
    }
    return composed(exeFolder.view(), {programNameText});
}

bool _kxService::composeFilePaths() {
    str500 cfgFolder = exeFolder;
    // Development builds keep their executables three folders below the configuration.
    if (std::strstr(exeFolder.c_str(), "_release") || std::strstr(exeFolder.c_str(), "_debug")) {
        cfgFolder.append("../../../");
        cfgFolder = normalisePath(cfgFolder);
    }
    str1000 cfgPath = composed(cfgFolder.view(), {programNameText, ".cfg"});

    str1000 stem = logFileStem(exeFolder);
    str1000 log = composed(stem.view(), {".log"});
    str1000 errors = composed(stem.view(), {"_Errors.log"});

    for (const str1000* path : {&cfgPath, &log, &errors}) {
        if (!fitsStartupPath(*path)) {
            pathDoesNotFit(path->view(), false);
            return false;
        }
    }
    cfgFile.assign(cfgPath.c_str());
    logFile.assign(log.c_str());
    errorLogFile.assign(errors.c_str());
    return true;
}

} // namespace kx
