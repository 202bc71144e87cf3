#include "localcache/cache_root.h"

#include "base/code_page.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/folder_lister.h"
#include "base/safe_file.h"
#include "base/win.h"
#include "base/access_rights.h"
#include "localcache/cache_rules.h"

namespace kx {

namespace {

// Deep enough for any cache layout; a deeper tree is not ours.
constexpr int deepestLevel = 16;

str500 joined(const str500& folder, const str500& name) {
    str500 path = folder;
    path.append('\\');
    path.append(name);
    return path;
}

// Gives every file and folder below `folder` the rights the cache gives what it copies and
// creates. A link is neither followed nor changed. False when something could not be given them
// (the walk still goes on through the rest).
bool stampContents(const str500& folder, const char* ownRoot, const char* marker, int level, uint32_t& error) {
    if (level > deepestLevel) return true;
    _folderLister lister;
    lister.start(folder.view(), true);
    bool complete = true;
    while (lister.next()) {
        str500 name;
        if (!systemNarrow(lister.currentName().view(), name) || !nameStaysInFolder(name.view())) continue;
        if ((ownRoot && equalsNoCase(name, ownRoot)) || (marker && equalsNoCase(name, marker))) continue;
        if (folder.length + 1 + name.length > str500::capacity) continue;
        str500 path = joined(folder, name);
        entryKind kind = entryKindOf(path);
        bool stamped = true;
        if (kind == entryKind::folder) {
            stamped = setFolderRightsAll(path.c_str());
            if (!stamped) error = GetLastError();
            if (!stampContents(path, nullptr, nullptr, level + 1, error)) complete = false;
        } else if (kind == entryKind::file) {
            stamped = setFileExecuteRights(path.c_str());
            if (!stamped) error = GetLastError();
        }
        if (!stamped) complete = false;
    }
    if (lister.result() == _folderLister::outcome::failed) {
        error = lister.errorCode();
        complete = false;
    }
    return complete;
}

// The marker is created new, through a handle that refuses a link put at its name.
bool writeMarker(const str500& path) {
    static const char text[] = "The files of this folder have the rights of the cache.\r\n";
    str250 reason;
    safeFile file = openSafeFile(path.c_str(), safeOpen::createNew, reason);
    if (!file.isOpen()) return false;
    if (!file.write(text, sizeof(text) - 1)) {
        file.remove();
        return false;
    }
    return file.close();
}

} // namespace

cacheRootResult secureCacheRoot(const str500& root, const str100& loginUser, const char* ownRoot, str250& reason) {
    reason.clear();
    wstr500 widePath;
    wstr500 wideUser;
    if (!systemWide(root.c_str(), widePath) || !systemWide(loginUser.c_str(), wideUser)) {
        reason = systemErrorText();
        return cacheRootResult::failed;
    }
    // A link as the root would carry the rights, and the walk, somewhere else.
    if (entryKindOf(root) != entryKind::folder) {
        reason = systemErrorText(ERROR_DIRECTORY);
        return cacheRootResult::failed;
    }
    cacheRootRights rights = setCacheRootRights(widePath, wstr100(wideUser));
    if (rights != cacheRootRights::applied) {
        reason = systemErrorText();
        return rights == cacheRootRights::userUnknown ? cacheRootResult::userUnknown : cacheRootResult::failed;
    }
    str500 marker = joined(root, str500(cacheRightsMarker));
    if (fileInfo(marker, nullptr, nullptr)) return cacheRootResult::secured;
    uint32_t error = 0;
    // Without the marker the next call tries again.
    if (!stampContents(root, ownRoot, cacheRightsMarker, 0, error)) {
        reason = systemErrorText(error);
        return cacheRootResult::failed;
    }
    if (!writeMarker(marker)) {
        reason = systemErrorText();
        return cacheRootResult::failed;
    }
    return cacheRootResult::secured;
}

} // namespace kx
