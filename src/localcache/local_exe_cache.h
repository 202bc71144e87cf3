// The copy rules of the local cache: which files make up a runnable local copy of one farm
// program, brought from the program's folder on the share into a local cache folder.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// Brings `localFolder` up to date with the program folder of `exeWithPath` and returns the path
// to start: the local executable on success, `exeWithPath` on any failure. The texts may be null.
str500 localExeCache_copy(const str500& exeWithPath, const str500& localFolder, str1000* infoText, str1000* errorText, bool verbose,
                          bool fastCopy, int networkWaitSeconds, bool printDetails);

} // namespace kx
