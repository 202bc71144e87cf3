/*
 * Splits, re-joins and masks mount option strings that follow mount.cifs's comma rules, and finds
 * the password option among them. splitMountOptions is the parser behind optionsHoldPassword and
 * maskedMountOptions. Both pass each option's copy to wipeMountText once they are done with it.
 * joinedMountOption writes one option back in the joined form, doubling its commas.
 */
#include "config/mount_options.h"

#include <cstring>

#include "base/fixed_string.h"

namespace kx {

// The options one by one; a doubled comma is a comma of the value (mount.cifs's rule).
std::vector<std::string> splitMountOptions(const char* options) {
    // Starts with one empty option, so text that begins or ends with a lone comma yields an empty
    // first or last option; "," gives two empty options.
    std::vector<std::string> parts(1);
    for (const char* c = options; *c; ++c) {
        // A pair of commas becomes one literal comma and both are consumed: "a,,b,c" splits into
        // "a,b" and "c", while "a,,,b" gives "a," and "b".
        if (*c == ',' && c[1] == ',') {
            parts.back() += ',';
            ++c;
        } else if (*c == ',') {
            parts.emplace_back();
        } else {
            parts.back() += *c;
        }
    }
    // Only an empty input yields no options at all, rather than one empty option.
    if (parts.size() == 1 && parts[0].empty()) parts.clear();
    return parts;
}

std::string joinedMountOption(const std::string& option) {
    std::string out;
    // Undoes the split for one option: "a,b" is written as "a,,b".
    for (char c : option) out += c == ',' ? std::string(",,") : std::string(1, c);
    return out;
}

// The length of "password=" or "pass=" at the start of `option`, any case; 0 for other options.
std::size_t mountPasswordKeyLength(const std::string& option) {
    for (const char* key : {"password=", "pass="}) {
        std::size_t n = std::strlen(key);
        // The length check comes first, so no more than the option's own characters are compared.
        if (option.size() >= n && equalsNoCase(textView<char>(option.data(), n), textView<char>(key))) return n;
    }
    return 0;
}

void wipeMountText(std::string& text) {
    wipeBytes(text.data(), text.size());
    text.clear();
}

bool optionsHoldPassword(const char* options) {
    std::vector<std::string> parts = splitMountOptions(options ? options : "");
    bool found = false;
    for (std::string& part : parts) {
        // The key test runs before the wipe, and every part is still passed to wipeMountText after
        // a match is found.
        found = found || mountPasswordKeyLength(part) > 0;
        wipeMountText(part);
    }
    return found;
}

std::string maskedMountOptions(const char* options) {
    std::vector<std::string> parts = splitMountOptions(options ? options : "");
    std::string out;
    for (std::string& part : parts) {
        std::size_t key = mountPasswordKeyLength(part);
        if (!out.empty()) out += ',';
        // The key keeps its written case and the value's length is hidden: "user=a,PASS=p,,q"
        // masks to "user=a,PASS=********", while other options get their commas doubled again.
        out += key > 0 ? part.substr(0, key) + "********" : joinedMountOption(part);
        wipeMountText(part);
    }
    return out;
}

} // namespace kx
