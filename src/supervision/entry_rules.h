// The rules by which a watched entry names its program: the image name the process table looks
// for, whether that program is the farm server, and where its commander is looked for. Pure, so
// that `kxcfg show` prints exactly what the entry will do.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// The image name of the program: the file name of its path, cut to 25 characters; empty when
// the path names no file.
str25 imageNameOf(const str500& executable);

// A farm server is any program whose image name starts with "kxServer" (any case on Windows,
// exactly on Linux).
bool isFarmServerImage(const str25& imageName);

// The program's path on the share: "(64bit)" in the configured path stands for "64".
str500 networkPathOf(const str500& executable);
// The local cache a program is copied into, in the service's folder (which ends in the
// separator) and with the separator: "lc64" when the program's folder on the share holds "64",
// else "lc32".
bool inSixtyFourBitCache(const str500& networkPath);
str500 localCacheFolderOf(const char* serviceFolder, const str500& networkPath);

// "kxServercommander.exe" or "kxClientcommander.exe" ("kx" + `kind` + "commander" and the
// platform's program suffix).
str100 commanderName(const char* kind);

// The places a commander of `kind` is looked for, in order: beside the service, in the cache
// the program's bitness picks ("lc64" when its path holds "64", else "lc32"), then beside the
// program itself. The entry takes the first that exists and the last without a look.
constexpr int commanderCandidateCount = 3;
str500 commanderCandidate(int index, const str500& serviceFolder, const str500& executable, const char* kind);
// Whether the place `index` is looked at: the Linux daemon has no cache, so not its folder.
bool commanderCandidateUsed(int index);

} // namespace kx
