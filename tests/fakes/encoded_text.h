// A value encoded as the configuration file holds it: what "kxcfg encode password" prints for a
// password, for tests that write an encoded key without running the tool.
#pragma once

#include <string>

#include "config/encoded_values.h"

namespace kx::test {

inline std::string encodedCA(const std::string& plain) {
    str150 s(plain.c_str());
    encodeCA(s, s.capacity, 0);
    return s.c_str();
}

} // namespace kx::test
