// The mechanics of the two logs: how a line is made safe to write, how it is appended, and how a
// full log makes way for the next. What to write and when is the service's (service/service_log.cpp).
#include "report/log_file.h"

#include <cstring>
#include <string>

#include "base/access_rights.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/safe_file.h"

namespace kx {

// Texts in a line come from outside too (configuration values, program names, a flag from the
// command line): a control character is written as an escape, so no text can end a line early
// or begin one of its own. Only line ends that close the last text of a line stay as they are (a
// fixed text may end in one); nothing can follow them.
//   "a\r\nb" => a\r\nb     tab => \t     ESC => \x1B
void appendLogText(std::string& line, const char* text, bool last) {
    static const char hex[] = "0123456789ABCDEF";
    std::size_t length = std::strlen(text);
    std::size_t end = length;
    if (last)
        while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    for (std::size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) {
            line += static_cast<char>(c);
            continue;
        }
        line += '\\';
        if (c == '\r') line += 'r';
        else if (c == '\n') line += 'n';
        else if (c == '\t') line += 't';
        else {
            line += 'x';
            line += hex[c >> 4];
            line += hex[c & 0xF];
        }
    }
    line.append(text + end, length - end);
}

void appendLogParam(std::string& line, const char* p, bool last) {
    if (!p) return;
    line += ' ';
    appendLogText(line, p, last);
}

// The place of the last of the texts of a line that is there (-1: none).
int lastLogPart(std::initializer_list<const char*> parts) {
    int last = -1, i = 0;
    for (const char* part : parts) {
        if (part) last = i;
        ++i;
    }
    return last;
}

// One line appended to a log through base/safe_file.h: a link, a second name or a folder at the
// log's name is refused and nothing is written. A log this line creates gets the service's file
// rights on its handle; `rightsFailure` tells why that failed (empty when it did not).
bool appendToLog(const char* path, const std::string& line, str250& reason, str250& rightsFailure) {
    rightsFailure.clear();
    safeFile file = openSafeFile(path, safeOpen::append, reason);
    if (!file.isOpen()) return false;
    if (file.created() && !setOpenFileRights(file, rightsTarget::serviceFile)) rightsFailure = systemErrorText();
    if (!file.write(line.data(), line.size())) {
        reason = systemErrorText();
        return false;
    }
    if (!file.close()) {
        reason = systemErrorText();
        return false;
    }
    return true;
}

str250 previousLogGeneration(const str250& path) {
    str250 previous;
    if (path.isEmpty()) return previous;
    constexpr uint16_t extension = 4; // ".log"
    bool hasExtension = path.length >= extension && equalsNoCase(path.c_str() + path.length - extension, ".log");
    uint16_t stem = hasExtension ? static_cast<uint16_t>(path.length - extension) : path.length;
    std::string name(path.c_str(), stem);
    name += "_previous";
    if (hasExtension) name += path.c_str() + stem;
    // A name that does not fit would be some other file.
    if (name.size() > str250::capacity) return previous;
    previous.assign(name.c_str());
    return previous;
}

rollOver rollOverLog(const str250& path, str250& reason) {
    reason.clear();
    // The full log becomes the previous generation, replacing the one before it; only when that
    // cannot be done is it deleted, so the log never outgrows its limit. Anything but a plain
    // file at the previous generation's name (a folder, a link) was put there by someone else:
    // the full log is kept rather than lost, and not written on until the name is free.
    str250 previous = previousLogGeneration(path);
    if (previous.isNotEmpty()) {
        if (safeEntryOf(previous.c_str(), reason) == safeEntry::refused) {
            str250 refusal = reason;
            reason = previous;
            reason.append(' ');
            reason.append(refusal);
            return rollOver::blocked;
        }
        if (renameSafe(path.c_str(), previous.c_str(), reason)) return rollOver::done;
    }
    str250 deleteFailure;
    if (deleteSafe(path.c_str(), deleteFailure)) return rollOver::done;
    if (isRefusal(deleteFailure)) {
        reason = path;
        reason.append(' ');
        reason.append(deleteFailure);
    }
    return rollOver::failed;
}

} // namespace kx
