// kxcfg: the configuration tool for farm administrators. Its logic lives in the library
// (tools/cfg_tool.h) so that tests and the fuzzer run the very code this program runs.
#include <cstdio>

#include "base/library_search.h"
#include "tools/cfg_tool.h"

int main(int argc, char** argv) {
    uint32_t error = 0;
    if (!kx::restrictLibrarySearch(&error))
        std::fprintf(stderr, "kxcfg: unable to restrict the library search to System32 (error %u)\n", static_cast<unsigned>(error));
    kx::cfgToolIo io;
    int status = kx::runCfgTool(argc, argv, io);
    std::fwrite(io.out.data(), 1, io.out.size(), stdout);
    std::fwrite(io.err.data(), 1, io.err.size(), stderr);
    return status;
}
