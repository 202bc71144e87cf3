/*
 * Path arithmetic for both rule sets, the long-path form and the recursive folder walk.
 * folderPartOf decides how much of a path to keep and whether to add a separator, and folderOf
 * builds on it. createFolderRecursiveWith climbs through folderOf to a root or an existing folder,
 * then creates the missing folders on the way back down.
 */
#include "base/file_system.h"

#include "base/platform_rules.h"

namespace kx {

namespace {

template <typename Ch> bool isBackslash(Ch c) { return c == static_cast<Ch>('\\'); }

template <typename Ch> int nextBackslash(textView<Ch> path, int length, int from) {
    for (int i = from; i < length; ++i)
        if (isBackslash(path.data[i])) return i;
    return -1;
}

// A Linux path has one root, "/", and nothing above it:
//   /a/b => /a/     /a/ => /     / => empty     name => empty
template <typename Ch> folderPart linuxFolderPartOf(textView<Ch> path) {
    constexpr Ch slash = static_cast<Ch>('/');
    int length = static_cast<int>(path.length);
    // A trailing slash is dropped first, except on the root itself: /a/ scans as /a, finds the
    // slash at 0 and keeps 1 character, giving /.
    if (length > 1 && path.data[length - 1] == slash) --length;
    int last = -1;
    for (int i = length - 1; i >= 0; --i) {
        if (path.data[i] == slash) {
            last = i;
            break;
        }
    }
    if (last < 0 || length == 1) return {0, false};
    if (last == 0) return {1, false};
    return {last, true};
}

template <typename Ch> folderPart folderPartOfChars(textView<Ch> path) {
    if (linuxRules()) return linuxFolderPartOf(path);
    int length = static_cast<int>(path.length);
    if (length < 3) return {length, false};
    if (isBackslash(path.data[length - 1])) --length;

    int lowest = 0;
    // A second backslash marks a share. For \\srv\share\bin\x.exe the server ends at 5 and the
    // share at 11, and the last backslash at 15 keeps \\srv\share\bin\.
    if (isBackslash(path.data[1])) {
        // \\server\share: the cut may not climb above the share.
        int serverEnd = nextBackslash(path, length, 2);
        int shareEnd = serverEnd < 0 ? -1 : nextBackslash(path, length, serverEnd + 1);
        // Without a backslash after the share, the text comes back whole, so \\srv\share stays as
        // it is. createFolderRecursiveWith takes that as a path that is its own parent.
        if (shareEnd < 0) return {length, false};
        lowest = shareEnd;
    } else if (path.data[1] == static_cast<Ch>(':')) {
        lowest = 2;
    }

    int last = -1;
    for (int i = length - 1; i >= 0; --i) {
        if (isBackslash(path.data[i])) {
            last = i;
            break;
        }
    }
    if (last < 0) return {0, false};
    // A last backslash below the lowest cut point keeps the whole trimmed text.
    return {last >= lowest ? last : length, true};
}

// Each prefix character is widened to the text's character type before the comparison.
template <int N, typename Ch> bool beginsWith(const _fixedString<N, Ch>& s, const char* prefix) {
    int n = static_cast<int>(textLength(prefix));
    if (s.length < n) return false;
    for (int i = 0; i < n; ++i)
        if (s.characters[i] != widenChar(prefix[i])) return false;
    return true;
}

} // namespace

folderPart folderPartOf(textView<char> path) { return folderPartOfChars(path); }
folderPart folderPartOf(textView<char16_t> path) { return folderPartOfChars(path); }

str500 folderOf(const char* path) { return folderOf(str500(path)); }
wstr500 folderOfW(const wstr500& path) { return folderOf(path); }

str100 fileNameOf(textView<char> path) {
    const char separator = pathSeparator();
    int start = 0;
    // The name starts just after the last separator, or at 0 when there is none; a trailing
    // separator leaves an empty name.
    for (int i = static_cast<int>(path.length) - 1; i >= 0; --i) {
        if (path.data[i] == separator) {
            start = i + 1;
            break;
        }
    }
    str100 name;
    name.appendBytes(path.data + start, path.length - static_cast<std::size_t>(start));
    return name;
}

void makeLongPath(wstr500& path) {
    constexpr int threshold = 250;
    if (path.length < threshold || beginsWith(path, "\\\\?\\")) return;
    wstr500 converted = path;
    slashesToBackslashes(converted);
    // Written with forward slashes ("//?/C:/..."), the prefix only shows once they are turned;
    // taken for a share, it would become "\\?\UNC\?\C:\...", which names nothing.
    if (beginsWith(converted, "\\\\?\\")) {
        path = converted;
        return;
    }
    bool network = beginsWith(converted, "\\\\");
    // The network form drops one leading backslash: "\\?\UNC" + "\srv\share\...".
    const char* prefix = network ? "\\\\?\\UNC" : "\\\\?\\";
    int skip = network ? 1 : 0;
    // For a network path this is 7 prefix characters plus the path minus one backslash, so a
    // 494-character path gives exactly 500.
    int total = static_cast<int>(textLength(prefix)) + converted.length - skip;
    // When the long form would be too long, the path is left untouched, slashes included.
    if (total > wstr500::capacity) return;
    path.clear();
    path.append(prefix);
    path.appendBytes(converted.characters + skip, static_cast<std::size_t>(converted.length - skip));
}

wstr500 longPath(const wstr500& path) {
    wstr500 result = path;
    makeLongPath(result);
    return result;
}

bool createFolderRecursiveWith(const str500& path, const folderCalls& calls) {
    // The shortest Windows folders are drive roots (C:\\); on Linux only the root is.
    bool root = linuxRules() ? path.length == 0 || (path.length == 1 && path[0] == '/') : path.length < 4;
    if (root) return true;
    if (calls.exists(path.c_str())) return true;
    str500 parent = folderOf(path);
    if (parent.length == path.length && std::memcmp(parent.characters, path.characters, path.length) == 0) return false;
    if (!createFolderRecursiveWith(parent, calls)) return false;
    return calls.create(path.c_str());
}

} // namespace kx
