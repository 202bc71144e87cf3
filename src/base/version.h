#pragma once

namespace kx {

// Shown after the program name, hence the leading space.
inline constexpr const char* versionText = " 9.1.10d";
inline constexpr const char* programNameText = "kxAutostartservice";

}  // namespace kx
