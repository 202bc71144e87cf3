/*
 * Reports whether standard error is the journal: JOURNAL_STREAM must be set and fstat must read
 * descriptor 2, then journalStreamNames judges its device and inode.
 */
#include <cstdlib>
#include <sys/stat.h>

#include "base/console.h"

namespace kx {

bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat info;
    if (!stream || fstat(2, &info) != 0) return false;
    return journalStreamNames(stream, static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
}

} // namespace kx
