// The Linux daemon's mount options (linuxKXMountFlags=) as mount.cifs reads them: options
// separated by commas, a doubled comma standing for a comma of a value. The password among them is
// found, masked and taken out here, for the daemon's mount, kxcfg check and kxcfg show alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kx {

// The options one by one, doubled commas resolved.
std::vector<std::string> splitMountOptions(const char* options);
// One option as it is written among others (its commas doubled).
std::string joinedMountOption(const std::string& option);
// The length of "password=" or "pass=" (any case) at the start of `option`; 0 for other options.
std::size_t mountPasswordKeyLength(const std::string& option);
// Wipes and empties a text that may hold a password.
void wipeMountText(std::string& text);

// Whether the options hold a password: "password=" or "pass=" as an option.
bool optionsHoldPassword(const char* options);
// The options with every password value replaced by "********", everything else as written.
std::string maskedMountOptions(const char* options);

} // namespace kx
