// Room tools/: kxcfg, the administrators' tool; it may use every room and nothing uses it.
//
// kxcfg, the farm administrators' companion to the service's configuration file: it encodes
// passwords and program paths, checks a file line by line, and shows what the service will do
// with it. Everything it knows comes from the service's own reader, codecs and derived settings.
// It never prints a decoded password; the "-user" value it shows is masked.
#pragma once

#include <cstddef>
#include <string>

namespace kx {

struct cfgToolIo {
    std::string out; // what goes to standard output
    std::string err; // what goes to standard error
    // Where a password comes from (readSecretLine; tests script it).
    bool (*readSecret)(const char* prompt, std::string& line, bool& fromTerminal) = nullptr;
};

// Runs one command of the tool:
//   kxcfg encode password            (the password from standard input)
//   kxcfg encode path PROGRAM_PATH
//   kxcfg check FILE
//   kxcfg show FILE [SERVICE_FOLDER]
// Exit status 0 done (check: clean), 1 check found warnings only, 2 errors or bad use.
int runCfgTool(int argc, const char* const* argv, cfgToolIo& io);

// What the service will do with a configuration: per watched program its image name, server
// flag, farm root, where it starts from, thread checks, commander candidates and the command
// line, the "-user" value masked. `serviceFolder` is the folder of kxAutostartservice.exe (the
// caches lie in it), with its trailing separator. Gives 2 when the service cannot read it or
// would refuse it; the check's errors (named after `fileName`) then come first.
int showConfigText(const char* bytes, std::size_t size, const char* serviceFolder, std::string& out,
                   const char* fileName = "configuration");

// The text printed for "-user" instead of the command-line password.
inline constexpr const char* maskedPassword = "********";

} // namespace kx
