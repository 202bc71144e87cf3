// The file copy engine of the local cache: copies one file from the share only when the local
// copy is missing or differs in size or time, keeps two old generations, creates missing folders
// only below an existing root, copies in throttled blocks and re-copies an executable whose last
// block looks unfinished.
#pragma once

#include <cstdint>

#include "base/fixed_string.h"

namespace kx {

// Copies sourceFolder + subFolder + fileName to destFolder + subFolder + fileName when needed.
// The texts may be null; information and error lines are appended to them (cut at their
// capacity). False when the file could not be brought up to date; `refused` (when given) then
// tells whether that was because the source is a link or no plain file, which is never copied.
bool copyCacheFile(const str500& sourceFolder, const str500& destFolder, const str500& subFolder, const str500& fileName,
                   str1000* infoText, str1000* errorText, bool verbose, bool fastCopy, bool printDetails, bool* refused = nullptr);

// The texts of one file's copy: room for a message and two whole paths, so that a line naming a
// source and its destination is never cut.
using copyText = _fixedString<1100>;

// The decisions for one file: compare, move the old copy aside, create the folder, copy, set the
// rights and check the copy's last block (`checkTail`). `pauseMs` is the pause after each block.
// The source is looked at and read without following a link: a link is refused with the line
// "Link on the farm share skipped! " and its path, anything else but a plain file with "Source
// is not a plain file! " and its path; `refused` (when given) is then set and nothing local is
// touched.
bool copyFileSafe(const str500& source, const str500& dest, bool& checkTail, copyText* errorText, copyText* infoText, int pauseMs,
                  bool* refused = nullptr);

// Takes the information and error lines of each copyCacheFile (one or more lines, each ending in
// a line feed) as they are made, in place of the caller's texts, which a long copy would fill
// up: one copied file after another, none is lost. Null (the default) restores the texts.
class copyReport {
public:
    virtual ~copyReport() = default;
    virtual void copyLines(bool error, const copyText& lines) = 0;
    // A file copied whole (`bytes` long), and a file that could not be brought up to date: for
    // the service's counters.
    virtual void fileCopied(uint64_t bytes) { (void)bytes; }
    virtual void fileFailed() {}
};
void setCopyReport(copyReport* report);
// The report installed, null when none; the copy rules send their own lines there too.
copyReport* theCopyReport();

// What a block copy learnt about its source: the last-write time the copy is to carry, and
// whether the source changed while it was copied.
struct blockCopyFacts {
    int64_t sourceTime = 0;
    bool sourceChanged = false;
    bool sourceLink = false;     // the source turned out a link when it was opened
    bool sourceNotPlain = false; // ... or a folder, device or pipe
};

// The byte copy in 1 MiB blocks with a pause after each; `tailEmpty` tells whether the sampled
// bytes of the last block were all zero. A read or write that fails (a short write included),
// and a source whose size or time differ after the last block from what they were before the
// first, fail the copy and remove what was written. The block copy leaves the copy's times to
// the caller (`facts->sourceTime`, read from the open source before the first block): a copy
// carries the source's time only once every later step has passed, so that one that failed a
// step never passes for current. A negative pause hands the copy to the system, whose copy
// carries the source's time at once.
bool copyFileBlocks(const str500& source, const str500& dest, int pauseMs, bool& tailEmpty, blockCopyFacts* facts = nullptr);

// Size of one block of the copy, and the pauses after each block.
constexpr uint32_t copyBlockSize = 1u << 20;
constexpr int copyPauseMs = 200;
constexpr int copyPauseFastMs = 2;

// How often an executable whose copy ends in zero samples is copied again (5 s apart) before
// the file fails, so that the program starts from the share instead of a truncated copy.
constexpr int tailRetryLimit = 3;

// Whether a block read from a file ends in zeros where a copy cut short would: the sampled
// bytes, counted back from the end of the block's `n` bytes (1 = last byte), are all zero.
//   n > 1000        1, 50, 250, 529, 530, 950, 951
//   501 .. 1000     1, 50, 200, 201, 202, 500, 501
//   301 .. 500      1, 50, 300
//   300 or fewer    nothing is sampled: the answer of the block before (`previous`) stands
bool tailSampleEmpty(const unsigned char* block, int64_t n, bool previous);

} // namespace kx
