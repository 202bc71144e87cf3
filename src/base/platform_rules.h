// The rules that differ between the Windows service and the Linux daemon: the path separator,
// the ".exe" of program names, whether names compare without regard to case, the default data
// folder. One choice holds for the whole process. It is the build's own system unless someone
// chooses otherwise: the configuration tool shows the Windows result on any host unless asked
// for the Linux one, and the tests of the Windows rules run on the build host too.
#pragma once

namespace kx {

enum class targetSystem { windowsSystem, linuxSystem };

// The system this program was built for.
constexpr targetSystem buildSystem() {
#ifdef _WIN32
    return targetSystem::windowsSystem;
#else
    return targetSystem::linuxSystem;
#endif
}

// The rules in force.
targetSystem theTargetSystem();
void setTargetSystem(targetSystem system);

inline bool linuxRules() { return theTargetSystem() == targetSystem::linuxSystem; }
// '\\' on Windows, '/' on Linux.
inline char pathSeparator() { return linuxRules() ? '/' : '\\'; }
// What the program names of the farm end in: ".exe" on Windows, nothing on Linux.
inline const char* programSuffix() { return linuxRules() ? "" : ".exe"; }
// Windows compares program and file names without regard to the case of ASCII letters; Linux
// compares them exactly.
inline bool namesIgnoreCase() { return !linuxRules(); }
// Where the farm programs keep their local data when the configuration names no folder.
inline const char* linuxDefaultDataFolder() { return "/var/lib/kx_localdata/"; }

// Sets the rules for the lifetime of the object, then restores the earlier ones.
class targetSystemScope {
public:
    explicit targetSystemScope(targetSystem system) : earlier(theTargetSystem()) { setTargetSystem(system); }
    ~targetSystemScope() { setTargetSystem(earlier); }
    targetSystemScope(const targetSystemScope&) = delete;
    targetSystemScope& operator=(const targetSystemScope&) = delete;

private:
    targetSystem earlier;
};

} // namespace kx
