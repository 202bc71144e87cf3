// The name rules of the local cache: which parts of a farm program's folder its local copy needs,
// decided from the executable's file name and from each candidate file's name. Pure text rules,
// the same on every host; the copy itself is local_exe_cache.h.
#pragma once

#include "base/fixed_string.h"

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

} // namespace kx
