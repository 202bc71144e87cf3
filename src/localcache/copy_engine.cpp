#include "localcache/copy_engine.h"

#include <memory>
#include <new>

#include "base/clock.h"
#include "base/console.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/platform_rules.h"
#include "base/time_text.h"
#include "base/access_rights.h"
#include "localcache/copy_engine_io.h"

namespace kx {

namespace {

copyReport* installedReport = nullptr;

// The paths of the share and the cache use backslashes, but the system takes "/" as well (and
// the native build knows only "/"), so the folder and name parts here accept either.
char separatorOf(const str500& path) {
    bool slash = false;
    for (int i = 0; i < path.length; ++i) {
        if (path[i] == '\\') return '\\';
        if (path[i] == '/') slash = true;
    }
    return slash ? '/' : '\\';
}

// Both separators count in a Windows path; a Linux path keeps its backslashes as characters.
str500 windowsSlashes(const str500& path) {
    str500 turned = path;
    if (!linuxRules()) slashesToBackslashes(turned);
    return turned;
}

str500 folderAbove(const str500& path) {
    str500 turned = windowsSlashes(path);
    folderPart part = folderPartOf(turned.view());
    str500 folder = left(path, part.keep);
    if (part.addBackslash && folder.length < str500::capacity) folder.append(separatorOf(path));
    return folder;
}

str100 nameOf(const str500& path) { return fileNameOf(windowsSlashes(path)); }

str500 withSuffix(const str500& path, const char* suffix) {
    str500 r = path;
    r.append(suffix);
    return r;
}

// The error texts of a failed step. Without a text the step fails silently.
void appendError(copyText* errorText, const char* message, const str500& path) {
    if (!errorText) return;
    errorText->append(message);
    errorText->append(path);
}

void appendSystemError(copyText* errorText, uint32_t code) {
    if (!errorText) return;
    errorText->append(systemErrorText(code));
}

enum class copyStep { current, copied, failed };

// The old copy moves to "_old", the one before to "_old2". The move of the copy itself must
// succeed: the new copy replaces the destination, so a copy that stayed under its own name (held
// open without sharing, an "_old" that cannot be replaced) would be lost with nothing kept.
// A failed move of "_old" only costs the oldest generation.
bool moveAside(const str500& dest, copyText* infoText, copyText* errorText) {
    if (infoText) {
        infoText->append("Renaming dest file ");
        infoText->append(dest);
        infoText->append(";\n");
    }
    str500 old = withSuffix(dest, "_old");
    if (fileInfo(old, nullptr, nullptr)) renameFile(old, withSuffix(dest, "_old2"));
    if (renameFile(dest, old)) return true;
    uint32_t code = copyIo::lastSystemError();
    appendError(errorText, "Unable to move dest file aside! ", dest);
    if (errorText) errorText->append(" ");
    appendSystemError(errorText, code);
    return false;
}

// A missing destination folder is created only below an existing root: when its parent is
// missing too, the folder four levels above the file must be there, so that a wrong path never
// grows a tree of folders somewhere on the disk.
bool prepareFolder(const str500& dest, copyText* errorText) {
    str500 folder = folderAbove(dest);
    if (folderExists(folder)) return true;
    if (!folderExists(folderAbove(folder))) {
        str500 root = folderAbove(folderAbove(folderAbove(folder)));
        if (!folderExists(root)) {
            if (errorText) {
                errorText->append("Copy root folder does not exist '");
                errorText->append(root);
                errorText->append("' ");
            }
            return false;
        }
    }
    bool created = createFolderRecursive(folder);
    uint32_t createError = created ? 0 : copyIo::lastSystemError();
    setFolderRightsAll(folder.c_str());
    if (folderExists(folder)) return true;
    if (errorText) {
        errorText->append("Unable to create destination folder '");
        errorText->append(folder);
        errorText->append("' ");
        appendSystemError(errorText, created ? copyIo::lastSystemError() : createError);
    }
    return false;
}

// One pass of copyFileSafe. `force` copies whatever the destination's size and time say, over
// the destination in place: it is the copy whose tail looked unfinished, not a generation.
// A source that must never be read: a link on the share could point at any file of the machine
// (the service's configuration, a key), and a device or pipe is no file to copy.
bool refuseSource(copyIo::blockFile::kind kind, const str500& source, copyText* errorText, bool* refused) {
    if (kind == copyIo::blockFile::kind::link) {
        appendError(errorText, "Link on the farm share skipped! ", source);
    } else if (kind == copyIo::blockFile::kind::device) {
        appendError(errorText, "Source is not a plain file! ", source);
    } else {
        return false;
    }
    if (refused) *refused = true;
    return true;
}

copyStep copyOnce(const str500& source, const str500& dest, bool force, copyText* errorText, copyText* infoText, int pauseMs,
                  bool& tailEmpty, int64_t& copyTime, bool* refused) {
    if (refuseSource(copyIo::entryOf(source.c_str()), source, errorText, refused)) return copyStep::failed;
    int64_t sourceTime = 0, sourceSize = 0;
    if (!fileInfo(source, &sourceTime, &sourceSize)) {
        appendError(errorText, "Source file does not exists! ", source);
        return copyStep::failed;
    }
    if (sourceSize == 0) {
        appendError(errorText, "Source has no file size! ", source);
        return copyStep::failed;
    }
    if (sourceTime == 0) {
        appendError(errorText, "Source has no file time! ", source);
        return copyStep::failed;
    }

    bool needed = true;
    if (!force) {
        int64_t destTime = 0, destSize = 0;
        if (fileInfo(dest, &destTime, &destSize)) {
            needed = destSize != sourceSize || destTime != sourceTime;
            if (needed && !moveAside(dest, infoText, errorText)) return copyStep::failed;
        }
    }

    if (!prepareFolder(dest, errorText)) return copyStep::failed;
    if (!needed) return copyStep::current;

    if (infoText) {
        infoText->append("Copy ");
        infoText->append(source);
        infoText->append(" => ");
        infoText->append(dest);
        infoText->append(" ... ");
    }
    blockCopyFacts facts;
    if (!copyFileBlocks(source, dest, pauseMs, tailEmpty, &facts)) {
        uint32_t code = copyIo::lastSystemError();
        if (facts.sourceChanged) {
            appendError(errorText, "Source file changed while copied! ", source);
            return copyStep::failed;
        }
        if (facts.sourceLink || facts.sourceNotPlain) {
            refuseSource(facts.sourceLink ? copyIo::blockFile::kind::link : copyIo::blockFile::kind::device, source, errorText, refused);
            return copyStep::failed;
        }
        if (errorText) {
            errorText->append("Unable to copy file! ");
            errorText->append(source);
            errorText->append(" => ");
            errorText->append(dest);
            errorText->append(" ");
            appendSystemError(errorText, code);
        }
        return copyStep::failed;
    }
    if (!setFileExecuteRights(dest.c_str())) {
        uint32_t code = copyIo::lastSystemError();
        appendError(errorText, "Unable to set execute rights on file! ", dest);
        if (errorText) errorText->append(" ");
        appendSystemError(errorText, code);
        return copyStep::failed;
    }
    copyTime = facts.sourceTime;
    return copyStep::copied;
}

// The source's time goes on last: only a copy that passed every step may pass for current.
bool stampCopy(const str500& dest, int64_t sourceTime, copyText* errorText) {
    if (setFileTimes(dest, sourceTime)) return true;
    uint32_t code = copyIo::lastSystemError();
    appendError(errorText, "Unable to set file time! ", dest);
    if (errorText) errorText->append(" ");
    appendSystemError(errorText, code);
    return false;
}

} // namespace

void setCopyReport(copyReport* report) { installedReport = report; }
copyReport* theCopyReport() { return installedReport; }

bool tailSampleEmpty(const unsigned char* block, int64_t n, bool previous) {
    static const int large[] = {1, 50, 250, 529, 530, 950, 951};
    static const int medium[] = {1, 50, 200, 201, 202, 500, 501};
    static const int small[] = {1, 50, 300};
    const int* offsets = nullptr;
    int count = 0;
    if (n > 1000) {
        offsets = large;
        count = 7;
    } else if (n > 500) {
        offsets = medium;
        count = 7;
    } else if (n > 300) {
        offsets = small;
        count = 3;
    } else {
        return previous;
    }
    for (int i = 0; i < count; ++i)
        if (block[n - offsets[i]] != 0) return false;
    return true;
}

bool copyFileBlocks(const str500& source, const str500& dest, int pauseMs, bool& tailEmpty, blockCopyFacts* facts) {
    blockCopyFacts local;
    blockCopyFacts& learnt = facts ? *facts : local;
    learnt = blockCopyFacts();
    tailEmpty = false;
    if (!deleteFileForce(dest)) return false;
    // The block copy reads the source's facts from its open handle; the system's copy by name.
    if (pauseMs < 0) return fileInfo(source, &learnt.sourceTime, nullptr) && copyIo::systemCopy(source.c_str(), dest.c_str());

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[copyBlockSize]);
    if (!buffer) {
        copyIo::setOutOfMemoryError();
        return false;
    }
    copyIo::blockFile in, out;
    if (!in.openForReading(source.c_str())) {
        learnt.sourceLink = in.refusedAs() == copyIo::blockFile::kind::link;
        learnt.sourceNotPlain = !learnt.sourceLink && in.refusedAs() != copyIo::blockFile::kind::file;
        return false;
    }
    if (!out.createForWriting(dest.c_str())) return false;

    // The facts of what is really read, from the open file: a file replaced or rewritten since
    // it was looked at by name shows here, and once more after the last block.
    int64_t sizeBefore = 0, stampBefore = 0;
    bool complete = in.facts(sizeBefore, learnt.sourceTime, stampBefore);
    while (complete) {
        int64_t n = in.read(buffer.get(), copyBlockSize);
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        tailEmpty = tailSampleEmpty(buffer.get(), n, tailEmpty);
        complete = out.write(buffer.get(), static_cast<uint32_t>(n));
        if (!complete) break;
        // The throttle between blocks; once a stop is pending it no longer pauses, and the
        // service's check point moves on while the copy ends.
        pauseUnlessStopped(pauseMs > 0 ? static_cast<uint32_t>(pauseMs) : 0u);
    }
    if (complete) {
        int64_t sizeAfter = 0, secondsAfter = 0, stampAfter = 0;
        complete = in.facts(sizeAfter, secondsAfter, stampAfter);
        learnt.sourceChanged = complete && (sizeAfter != sizeBefore || stampAfter != stampBefore);
        complete = complete && !learnt.sourceChanged;
    }
    if (complete) complete = out.close();
    if (!complete) {
        // A part of the file, or a mix of two versions, must not pass for the file: the next
        // call would take it for a changed copy and move it aside over the previous generation.
        uint32_t code = copyIo::lastSystemError();
        out.close();
        deleteFileForce(dest);
        copyIo::setLastSystemError(code);
        return false;
    }
    in.close();
    return true;
}

bool copyFileSafe(const str500& source, const str500& dest, bool& checkTail, copyText* errorText, copyText* infoText, int pauseMs,
                  bool* refused) {
    // A tail that looks unfinished is copied again after a wait, a bounded number of times; the
    // copies after the first one replace the suspect copy whatever its size and time say.
    for (int retry = 0;; ++retry) {
        bool tailEmpty = false;
        int64_t copyTime = 0;
        copyStep step = copyOnce(source, dest, retry > 0, errorText, infoText, pauseMs, tailEmpty, copyTime, refused);
        // The suspect copy of the try before is still in place: it must not be taken for the file.
        if (step == copyStep::failed && retry > 0) deleteFileForce(dest);
        if (step != copyStep::copied) return step == copyStep::current;
        if (!checkTail || !tailEmpty || !endsWithNoCase(source, ".exe") || !errorText) {
            bool stamped = stampCopy(dest, copyTime, errorText);
            int64_t size = 0;
            if (stamped && installedReport && fileInfo(dest, nullptr, &size)) installedReport->fileCopied(static_cast<uint64_t>(size));
            return stamped;
        }
        if (retry == tailRetryLimit) {
            // Left in place, the suspect copy would pass for current at the next call.
            deleteFileForce(dest);
            errorText->append("Last file section still contained empty bytes after ");
            errorText->appendNumber(tailRetryLimit);
            errorText->append(" new copies, local copy removed. File: ");
            errorText->append(nameOf(source));
            errorText->append(" .");
            return false;
        }
        errorText->append("Last file section contained empty bytes. Waiting 5s, then start copy again. File: ");
        errorText->append(nameOf(source));
        errorText->append(" .");
        if (!pauseUnlessStopped(5000)) {
            // The service is stopping: the suspect copy must not stay to pass for the file.
            deleteFileForce(dest);
            errorText->append(" The service is stopping: local copy removed. File: ");
            errorText->append(nameOf(source));
            errorText->append(" .");
            return false;
        }
    }
}

bool copyCacheFile(const str500& sourceFolder, const str500& destFolder, const str500& subFolder, const str500& fileName,
                   str1000* infoText, str1000* errorText, bool verbose, bool fastCopy, bool printDetails, bool* refused) {
    str500 source = sourceFolder;
    source.append(subFolder);
    source.append(fileName);
    str500 dest = destFolder;
    dest.append(subFolder);
    dest.append(fileName);

    copyText info, error;
    bool checkTail = true;
    bool result = copyFileSafe(source, dest, checkTail, &error, &info, fastCopy ? copyPauseFastMs : copyPauseMs, refused);
    if (!result && installedReport) installedReport->fileFailed();

    if (info.isNotEmpty()) {
        info.append(";\n");
        if (printDetails) consolePrint("%s", info.c_str());
        else if (verbose) consolePrint(".");
        if (installedReport) installedReport->copyLines(false, info);
        else if (infoText) infoText->append(info);
    }
    if (error.isNotEmpty()) {
        error.append(";\n");
        if (verbose) consolePrint("\nERROR:  %s\n", error.c_str());
        if (installedReport) installedReport->copyLines(true, error);
        else if (errorText) errorText->append(error);
    }
    if (!fileInfo(dest, nullptr, nullptr) && error.isEmpty() && (errorText || installedReport)) {
        copyText missing(dest);
        missing.append("ERROR:   DOES NOT exist, although copied without error;\n");
        if (installedReport) installedReport->copyLines(true, missing);
        else errorText->append(missing);
    }
    return result;
}

} // namespace kx
