/*
 * Derives from a configured executable path the names and places a watched entry uses. These are
 * its image name, whether it is the farm server, its share path and cache folder, and the
 * candidate paths of its commander. Each result comes only from the arguments and the platform
 * rules.
 */
#include "supervision/entry_rules.h"

#include <cstring>

#include "base/file_system.h"
#include "base/platform_rules.h"

namespace kx {

str25 imageNameOf(const str500& executable) {
    str25 name;
    name.assign(fileNameOf(executable).c_str());
    return name;
}

bool isFarmServerImage(const str25& imageName) {
    str25 compared = imageName;
    if (namesIgnoreCase()) compared.toUpper();
    // Only the first eight characters are compared: "KXSERVER64.EXE" matches on Windows once
    // uppercased, and a name shorter than eight never matches.
    return compared.length >= 8 && std::memcmp(compared.characters, namesIgnoreCase() ? "KXSERVER" : "kxServer", 8) == 0;
}

str500 networkPathOf(const str500& executable) {
    str500 path = executable;
    replaceAllNoCase(path, "(64bit)", "64");
    return path;
}

// Only the folder is searched, so the file name itself never picks the cache.
bool inSixtyFourBitCache(const str500& networkPath) { return findNoCase(folderOf(networkPath), "64") >= 0; }

str500 localCacheFolderOf(const char* serviceFolder, const str500& networkPath) {
    str500 folder(serviceFolder);
    folder.append(inSixtyFourBitCache(networkPath) ? "lc64" : "lc32");
    folder.append(pathSeparator());
    return folder;
}

str100 commanderName(const char* kind) {
    str100 name("kx");
    name.append(kind);
    name.append("commander");
    name.append(programSuffix());
    return name;
}

bool commanderCandidateUsed(int index) { return index != 1 || !linuxRules(); }

str500 commanderCandidate(int index, const str500& serviceFolder, const str500& executable, const char* kind) {
    str500 path;
    switch (index) {
    case 0:
        path = serviceFolder;
        break;
    case 1:
        path = serviceFolder;
        // Here the whole configured path is searched, file name included and without
        // networkPathOf, so "app64.exe" picks lc64.
        path.append(findNoCase(executable, "64") >= 0 ? "lc64" : "lc32");
        // The separator is added only while room remains. A full path then gets the commander name
        // right after "lc64" or "lc32".
        if (path.length < str500::capacity) path.append(pathSeparator());
        break;
    default:
        path = folderOf(executable);
        break;
    }
    path.append(commanderName(kind));
    return path;
}

} // namespace kx
