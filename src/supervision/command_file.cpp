#include "supervision/command_file.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/code_page.h"
#include "base/error_text.h"
#include "localcache/access_rights.h"

namespace kx {

namespace {
commandFileCalls* installed = nullptr;
} // namespace

std::FILE* commandFileCalls::open(const char* path) { return std::fopen(path, "ab"); }

bool commandFileCalls::write(std::FILE* file, const char* text, std::size_t size) {
    return std::fwrite(text, 1, size, file) == size && std::fflush(file) == 0;
}

bool commandFileCalls::close(std::FILE* file) { return std::fclose(file) == 0; }

bool commandFileCalls::truncate(const char* path, uint64_t size) {
    wstr500 wide;
    if (!systemWide(path, wide)) return false;
    std::error_code error;
    std::filesystem::resize_file(std::filesystem::path(std::u16string(wide.c_str(), wide.length)), size, error);
    return !error;
}

commandFileCalls& theCommandFileCalls() {
    static commandFileCalls library;
    return installed ? *installed : library;
}

void setCommandFileCalls(commandFileCalls* calls) { installed = calls; }

bool appendCommandFile(const str500& path, const char* text, str250& reason) {
    commandFileCalls& calls = theCommandFileCalls();
    std::FILE* file = calls.open(path.c_str());
    if (!file) {
        reason = systemErrorText();
        return false;
    }
    // Earlier requests the server has not read yet stay; only this one is taken back on failure.
    long before = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
    bool written = calls.write(file, text, std::strlen(text));
    if (!written) reason = systemErrorText();
    // On a share, a full disk or a dropped session often shows only at the close.
    bool closed = calls.close(file);
    if (written && !closed) reason = systemErrorText();
    if (!written || !closed) {
        if (before >= 0) calls.truncate(path.c_str(), static_cast<uint64_t>(before));
        return false;
    }
    // The farm server runs under another account and deletes the file once it has read it.
    setFileRightsAll(path.c_str(), false);
    return true;
}

} // namespace kx
