/*
 * Turns the owner and mode of the configuration file into at most one refusal and one warning, and
 * files them in a check report. judgeCfgFile asks judgeOwnerMode which accounts other than root
 * the bits let in, then builds a refusal with a shell-quoted fix line, or else a warning for read
 * by others. addCfgFileVerdict gathers the facts, pins the daemon account to root, and adds each
 * message as an error or a warning.
 */
#include "audit/cfg_file_rights.h"

#include "audit/owner_mode.h"
#include "base/platform_rules.h"
#include "base/shell_quote.h"
#include "config/cfg_check.h"

namespace kx {

void judgeCfgFile(const char* path, const cfgFileFacts& facts, std::string& refusal, std::string& warning) {
    refusal.clear();
    warning.clear();
    if (!facts.known) return;
    // The daemon's uid is the one other owner allowed, and groupMayWrite keeps its default, so
    // group write counts against the file.
    const ownerModeFindings found = judgeOwnerMode({facts.ownerUid, facts.mode}, facts.daemonUid);
    const std::string file = shellQuoted(path);
    if (found.foreignOwner) {
        refusal = "Config file refused: it is not owned by root, and its owner could make the daemon start any program as root: ";
        refusal += path;
        // A foreign owner alone gets only the chown; owner uid 1000 with mode 0664 also gets "&&
        // chmod go-w", since its group can write it.
        refusal += " (fix: chown root:root " + file + (found.writable() ? " && chmod go-w " + file : std::string()) + ")";
    } else if (found.writable()) {
        // When the group and others can both write, the message names every local user.
        refusal = found.othersWrite ? "Config file refused: every local user can write it" : "Config file refused: its group can write it";
        refusal += ", and so make the daemon start any program as root: ";
        refusal += path;
        refusal += " (fix: chmod go-w " + file + ")";
    }
    // The warning is given only when nothing was refused, so a file has at most one finding.
    if (refusal.empty() && found.othersRead) {
        warning = "Config file readable by every local user: it holds the encoded login password and the share's mount options: ";
        warning += path;
        warning += " (fix: chmod o-r " + file + ")";
    }
}

void addCfgFileVerdict(const char* path, cfgCheckReport& report) {
    if (!linuxRules()) return;
    cfgFileFacts facts = cfgFileFactsOf(path);
    // Overrides the geteuid value, so a file owned by the account running the check is still
    // foreign unless that account is root.
    facts.daemonUid = 0;
    std::string refusal, warning;
    judgeCfgFile(path, facts, refusal, warning);
    if (!refusal.empty()) report.findings.push_back({0, cfgSeverity::error, refusal});
    if (!warning.empty()) report.findings.push_back({0, cfgSeverity::warning, warning});
}

} // namespace kx
