// The few system calls the stand-in farm program makes (standin_win.cpp, standin_posix.cpp);
// everything else of it is one portable program (standin.cpp). Paths and texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standinSystem {

// The separator of the system's paths.
extern const char separator;
// `path` with the system's separators ("/" counts as "\" on Windows).
std::string systemPath(std::string path);

std::string ownPath();
// The arguments the program was started with, its own name first, and its command line: as the
// system handed it over on Windows, the arguments joined by blanks on Linux.
std::vector<std::string> arguments(int argc, char** argv, std::string& commandLine);
int processId();
// Local time as "yyyy-mm-dd hh:mm:ss.mmm".
std::string localTimeText();
// The wall clock and the last-write times of files, in 100 ns units of one scale (0: no such
// file, or a folder); a tick in milliseconds for waits.
uint64_t wallTime();
uint64_t lastWriteOf(const std::string& path);
uint64_t tickMs();

bool exists(const std::string& path);
void makeFolder(const std::string& path);
// Reads a file that others may be writing, at most about a megabyte.
bool readFile(const std::string& path, std::string& bytes);
// Reads a file that someone handed over and deletes it in the same step, so that two takers
// never both get it; a writer still busy with it keeps it until the next look.
bool takeFile(const std::string& path, std::string& bytes);
enum class writeMode { append, replace };
bool writeFile(const std::string& path, const std::string& bytes, writeMode mode);
bool renameOver(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// The files of `folder` whose names begin with `prefix` and end with `suffix`.
std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix, const std::string& suffix);
// The system's code for the last failed call.
int lastError();
void sleepMs(int ms);
[[noreturn]] void exitProcess(int code);

} // namespace standinSystem
