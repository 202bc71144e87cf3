// The file copy engine of the local cache: copies one file from the share only when the local
// copy is missing or differs in size or time, keeps two old generations, creates missing folders
// only below an existing root, copies in throttled blocks and re-copies an executable whose last
// block looks unfinished.
#pragma once

#include "base/fixed_string.h"

namespace kx {

// Copies sourceFolder + subFolder + fileName to destFolder + subFolder + fileName when needed.
// The texts may be null; information and error lines are appended to them (cut at their
// capacity). False when the file could not be brought up to date.
bool copyCacheFile(const str500& sourceFolder, const str500& destFolder, const str500& subFolder, const str500& fileName,
                   str1000* infoText, str1000* errorText, bool verbose, bool fastCopy, bool printDetails);

// The decisions for one file: compare, move the old copy aside, create the folder, copy, set the
// rights and check the copy's last block (`checkTail`). `pauseMs` is the pause after each block.
bool copyFileSafe(const str500& source, const str500& dest, bool& checkTail, str500* errorText, str500* infoText, int pauseMs);

// The byte copy in 1 MiB blocks with a pause after each; `tailEmpty` tells whether the sampled
// bytes of the last block were all zero. The copy carries the source's time.
bool copyFileBlocks(const str500& source, const str500& dest, int pauseMs, bool& tailEmpty);

} // namespace kx
