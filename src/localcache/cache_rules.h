// The name rules of the local cache: which parts of a farm program's folder its local copy needs,
// decided from the executable's file name and from each candidate file's name. Pure text rules,
// the same on every host; the copy itself is local_exe_cache.h.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"
#include "base/folder_lister.h"

namespace kx {

// What the program named by an executable file name needs beside its own file. Every test
// ignores ASCII case, and a "starts with" test only looks at the beginning of the name, so
// kxClient_console.exe counts as kxClient.
struct programRules {
    bool copyQt = true;
    bool copyPython = true;
    bool copyOpenExr = true;
    bool copyVideo = false;
    bool syncImages = false;
    bool syncRenderConfig = false;
};
programRules programRulesOf(const str100& exeName);

// The group a library file falls into, by the first rule that matches its name:
//   x.upd.dll, x.old.dll, libpyKX.dll   => skipped
//   avcodec-58.dll, libswscale-5.dll    => video       (before python: libav_python.dll is video)
//   python37.dll                        => python
//   QtGui4.dll                          => qt
//   Half.dll, libIlmImf-2_2.dll         => openExr
//   anything else                       => always
enum class libraryGroup { skipped, video, python, qt, openExr, always };
libraryGroup libraryGroupOf(const wstr500& name);
// Whether the program described by `rules` takes the library `name`.
bool libraryWanted(const wstr500& name, const programRules& rules);

// Files of the shared plug-in "image" folder that are refreshed: not ".upd" or ".old" files and
// no Linux or macOS libraries (".dylib", ".so.1", ".so.1.0.0" at the end).
bool imageFileWanted(const wstr500& name);
// Files of the render-application configuration folders that are refreshed: ".png", ".inc",
// ".cfg" or ".txt" anywhere in the name, but not ".udp" or ".old".
bool configFileWanted(const wstr500& name);

// Whether a file name, in the narrow form the copy and delete calls take, names a file inside
// the folder it was listed in: not empty, not "." or "..", without "\", "/" or ":", and not
// ending in "." or a blank, which the system drops (so "a.dll." would name "a.dll").
bool nameStaysInFolder(textView<char> name);

// Whether a name is one of the system's device names, which a path opens instead of a file in
// any folder: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (also with the superscript digits 1, 2
// and 3 of the ANSI code page), CONIN$, CONOUT$ and CLOCK$, in any case, with any extension and
// with blanks or dots before it:
//   nul.dll, CON.dll, Com1.tar.gz, "aux .dll", "lpt1..dll", CONOUT$   => device
//   console.dll, com10.dll, nul_.dll, xnul.dll                         => not
bool isDeviceName(textView<char> name);

// Whether a listed file name, in the narrow form the copy and delete calls take, is one the
// cache may hold: it stays in its folder (above), is no device name, and holds none of
// * ? < > | " and no control character, which no Windows folder can hold as a file.
bool cacheNameAllowed(textView<char> name);

// Whether a file of `nameLength` characters fits below folders of up to `folderLength`
// characters, with room for its oldest generation ("_old2") and for the long-path prefix the
// system calls put in front of a long path: the whole path within 500 characters, the name with
// its generation suffix within the 255 characters of one path component.
bool cachePathFits(int folderLength, int nameLength);

// How long a listed last-write time has to lie in the past before the listing is believed:
// a folder entry may change only when the writer closes the file, and a network client may
// answer from a listing it keeps for a while.
constexpr int64_t listingTrustSeconds = 600;

// Whether a file of the cache is current by what the listings of the share (`source`) and of
// the cache (`local`) said, so that neither copy has to be opened. Only a plain answer counts:
// both entries listed, plain files (no folder, no link), the source not empty and with a time,
// both times at least `listingTrustSeconds` before `now` (none in the future), and equal in
// size and time. Anything else is left to the copy engine, which opens both sides and decides
// as always (a differing file is copied, a missing one too).
bool currentByListing(const _folderLister::listedFacts& source, const _folderLister::listedFacts& local, int64_t now);

} // namespace kx
