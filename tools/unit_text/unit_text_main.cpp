// Writes the systemd unit that "-install" would write for a daemon at the given path: the Debian
// package ships the unit this way, so the package's unit and the one "-install" writes are made
// by the same code. A build tool, never shipped.
//   kx_unit_text <absolute daemon path> <output file> [<documentation page>]
// A package puts the pages elsewhere than "-install" expects them, so it may name its own.
#include <cstdio>
#include <string>

#include "install/daemon_install.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kx_unit_text <absolute daemon path> <output file> [<documentation page>]\n");
        return 2;
    }
    std::string unit;
    if (!kx::daemonUnitText(argv[1], unit)) {
        std::fprintf(stderr, "kx_unit_text: systemd cannot start a daemon at '%s'\n", argv[1]);
        return 1;
    }
    if (argc == 4) {
        const std::string key = "\nDocumentation=";
        std::size_t at = unit.find(key);
        std::size_t end = at == std::string::npos ? at : unit.find('\n', at + key.size());
        if (end == std::string::npos || argv[3][0] != '/') {
            std::fprintf(stderr, "kx_unit_text: cannot name '%s' under Documentation=\n", argv[3]);
            return 1;
        }
        unit.replace(at + key.size(), end - at - key.size(), std::string("file:") + argv[3]);
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(unit.data(), 1, unit.size(), out) != unit.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "kx_unit_text: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
