// Helpers of the Windows tests that work on real folders: wide texts for the system calls and
// removal of a whole test tree, long paths included. Windows builds only.
#pragma once

#include <string>

#include "base/fixed_string.h"

namespace kx::test {

wstr500 wide(const std::string& s);
std::string narrow(const wstr500& w);
const wchar_t* wideChars(const wstr500& s);
// Deletes a folder with everything below it, read-only files included.
void removeTree(const std::string& folder);

} // namespace kx::test
