#include "audit/cfg_file_rights.h"

namespace kx {

namespace {

// The path as one shell word: in single quotes, each quote of its own written '\''.
std::string shellWord(const char* path) {
    std::string word = "'";
    for (const char* c = path; *c; ++c) word += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
    return word + "'";
}

} // namespace

void judgeCfgFile(const char* path, const cfgFileFacts& facts, std::string& refusal, std::string& warning) {
    refusal.clear();
    warning.clear();
    if (!facts.known) return;
    const std::string file = shellWord(path);
    if (facts.ownerUid != 0 && facts.ownerUid != facts.daemonUid) {
        refusal = "Config file refused: it is not owned by root, and its owner could make the daemon start any program as root: ";
        refusal += path;
        refusal += " (fix: chown root:root " + file + (facts.mode & 022 ? " && chmod go-w " + file : std::string()) + ")";
    } else if (facts.mode & 022) {
        refusal = (facts.mode & 002) ? "Config file refused: every local user can write it" : "Config file refused: its group can write it";
        refusal += ", and so make the daemon start any program as root: ";
        refusal += path;
        refusal += " (fix: chmod go-w " + file + ")";
    }
    if (refusal.empty() && (facts.mode & 004)) {
        warning = "Config file readable by every local user: it holds the encoded login password and the share's mount options: ";
        warning += path;
        warning += " (fix: chmod o-r " + file + ")";
    }
}

} // namespace kx
