#include "supervision/command_file.h"

#include <cstring>

#include "base/error_text.h"
#include "base/access_rights.h"

namespace kx {

namespace {

commandFileCalls* installed = nullptr;

// Takes a failed append back: the file is cut back to `before` bytes, or deleted when the append
// created it. The file at the name is opened again by the rules, so a link put there since is
// left alone.
void takeBack(safeFile& file, const str500& path, bool created, int64_t before) {
    str250 ignored;
    if (!file.isOpen()) file = openSafeFile(path.c_str(), safeOpen::existing, ignored);
    if (!file.isOpen()) return;
    if (created) file.remove();
    else if (before >= 0) file.truncate(static_cast<uint64_t>(before));
    file.close();
}

} // namespace

safeFile commandFileCalls::open(const char* path, str250& reason) { return openSafeFile(path, safeOpen::append, reason); }

bool commandFileCalls::write(safeFile& file, const char* text, std::size_t size) { return file.write(text, size); }

bool commandFileCalls::close(safeFile& file) { return file.close(); }

commandFileCalls& theCommandFileCalls() {
    static commandFileCalls system;
    return installed ? *installed : system;
}

void setCommandFileCalls(commandFileCalls* calls) { installed = calls; }

bool appendCommandFile(const str500& path, const char* text, str250& reason) {
    commandFileCalls& calls = theCommandFileCalls();
    safeFile file = calls.open(path.c_str(), reason);
    if (!file.isOpen()) {
        if (isRefusal(reason)) {
            str250 refusal = reason;
            reason.assign(path.c_str());
            reason.append(' ');
            reason.append(refusal);
        } else if (reason.isEmpty()) {
            reason = systemErrorText();
        }
        return false;
    }
    bool created = file.created();
    // The farm server runs under another account and deletes the file once it has read it; a
    // file it made itself keeps its own rights.
    if (created) setOpenFileRights(file, rightsTarget::farmFile);
    // Earlier requests the server has not read yet stay; only this one is taken back on failure.
    int64_t before = file.size();
    bool written = calls.write(file, text, std::strlen(text));
    if (!written) {
        reason = systemErrorText();
        takeBack(file, path, created, before);
        return false;
    }
    // On a share, a full disk or a dropped session often shows only at the close.
    if (!calls.close(file)) {
        reason = systemErrorText();
        takeBack(file, path, created, before);
        return false;
    }
    return true;
}

} // namespace kx
