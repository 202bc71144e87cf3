// Where the service finds its configuration and writes its logs, all derived from the place of
// its own executable.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// The folder part with a trailing backslash: "...\bin\win64\kxAutostartservice.exe" gives
// "...\bin\win64\"; a drive root and a UNC share root stay whole.
str250 parentFolder(const str250& path);

// "/" becomes "\", doubled backslashes collapse (a UNC path keeps its leading pair) and every
// "..\" removes the folder in front of it: "C:\a\b\c\../../../" gives "C:\".
// A "..\" that follows an angle-bracket placeholder ("<root>\..\x") stays as written together
// with the placeholder: a placeholder stands for an unknown number of folders, so there is
// nothing it could safely be resolved against. For the same reason a ".." that stayed is never
// taken for a folder by a later one: "<root>\..\..\x" stays as it is.
// The result is never longer than the path, so the wide form cuts nothing.
str250 normalisePath(const str250& path);
str500 normalisePath(const str500& path);

// The path of the service's log files without their endings, for an executable in `exeFolder`
// (ending in the separator): "<root>\sub\log\kxAutostartservice_<machine>" when the folder lies
// below a "\bin\" whose root holds "sub\log", "<exeFolder>kxAutostartservice" otherwise ("/"
// under the Linux rules). The logs add ".log" and "_Errors.log", the status file ".status".
str1000 logFileStem(const str250& exeFolder);

// The shared log folder "<root>\sub\log\" of an executable in `exeFolder` below a "\bin\"
// ("/bin/", "/sub/log/" under the Linux rules), whether it exists or not; empty without one.
// The service never creates it: made by the service, it would inherit whatever the root grants.
str1000 sharedLogFolder(const str250& exeFolder);

// True when the text (with one trailing backslash dropped) names an existing folder.
bool folderExistsTrim(str250 path);

// The platform's view of the running program (startup_paths_win.cpp / _posix.cpp). Both give
// false when the system's text does not fit into 250 (249) characters: a cut path names
// another file.
bool moduleFileName(str250& path);
bool currentDirectory(str250& directory);

// Tests pretend to run from another place; null restores the real module path.
void setModuleFileNameOverride(const char* path);

} // namespace kx
