// Room localcache/: the local copy of the farm programs from the share; it knows nothing of the
// service or of the programs' lives.
//
// The copy rules of the local cache: which files make up a runnable local copy of one farm
// program, brought from the program's folder on the share into a local cache folder.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// Brings `localFolder` up to date with the program folder of `exeWithPath` and returns the path
// to start: the local executable on success, `exeWithPath` on any failure. The texts may be null.
//
// What is brought, all through copyCacheFile (which leaves current files alone):
//   the libraries (*.dll, *.manifest) that the program's name rules take (cache_rules.h),
//   kxClientcommander.exe / kxServercommander.exe beside kxClient* / kxServer*,
//   the "platforms" folder, the executable (or the parts of a macOS bundle),
//   and, by name rule, two shared folders two levels above the program folder, in which local
//   files that left the share are deleted: the plug-in images (plugins\image, plugins64\image)
//   and the render-application configuration (render_apps\_config, render_apps\_config_inhouse;
//   a "_debug" farm takes these from its "_release" twin).
str500 localExeCache_copy(const str500& exeWithPath, const str500& localFolder, str1000* infoText, str1000* errorText, bool verbose,
                          bool fastCopy, int networkWaitSeconds, bool printDetails);

// The rights call for the "platforms" folder (setFolderRightsAll). Tests install one that fails;
// null restores the real one.
using cacheFolderRightsCall = bool (*)(const char* path);
void setCacheFolderRightsCall(cacheFolderRightsCall call);

} // namespace kx
