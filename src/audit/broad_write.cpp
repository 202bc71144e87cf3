/*
 * Builds the warnings an administrator reads about who besides the administrators can change the
 * service's files and the farm share's folders, plus the text of the configuration check. Access
 * lists, owners and account SIDs come from one replaceable accessListSource: the installed one or,
 * when none is installed, the platform's. serviceFilesWarnings and shareFoldersWarnings gather the
 * paths, ask the source, and hand the results to exposureWarnings and ownerWarnings on Windows, or
 * to the owner and mode judge on Linux. Each warning ends with the icacls, chown or chmod command
 * that removes what it reports.
 */
#include "audit/broad_write.h"

#include <charconv>
#include <cstdio>

#include "audit/cfg_file_rights.h"
#include "audit/owner_mode.h"
#include "base/file_system.h"
#include "base/fixed_string.h"
#include "base/platform_rules.h"
#include "base/shell_quote.h"
#include "config/cfg_check.h"

namespace kx {

namespace {

// Set by setAccessListSource and never deleted here, so the caller keeps the object alive while it
// is installed; null means the platform's source.
accessListSource* installed = nullptr;

// Entry type and flag values as accessEntry carries them: allowed, applying only to children, and
// inherited from the parent.
constexpr uint8_t accessAllowed = 0;
constexpr uint8_t inheritOnly = 0x08;
constexpr uint8_t inherited = 0x10;
// System error codes for a missing file and a missing path; serviceFilesWarnings skips paths that
// fail with either.
constexpr uint32_t errorFileNotFound = 2;
constexpr uint32_t errorPathNotFound = 3;

// The groups every local user is in, and the anonymous logon.
const char* broadGroupName(const std::string& sid) {
    // Only exact SID text matches; any other SID returns null and is then judged by whether it
    // names an account.
    if (sid == "S-1-1-0") return "Everyone";
    if (sid == "S-1-5-11") return "Authenticated Users";
    if (sid == "S-1-5-32-545") return "Users";
    if (sid == "S-1-5-4") return "INTERACTIVE";
    if (sid == "S-1-5-7") return "ANONYMOUS LOGON";
    return nullptr;
}

// Owners that may change any list on the machine anyway.
bool trustedOwner(const std::string& sid) {
    // The local system account, the administrators group and the installer service.
    return sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}

// "C:\farm" of "C:\farm\" (a drive root keeps its separator).
std::string withoutSeparator(std::string path) {
    // The size test spares a drive root such as "C:\"; only one trailing separator goes, so
    // "C:\farm\\" becomes "C:\farm\".
    if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

} // namespace

accessListSource& theAccessListSource() { return installed ? *installed : platformAccessListSource(); }
void setAccessListSource(accessListSource* source) { installed = source; }

std::string configCheckText(const char* cfgFile) {
    // A missing file gives empty text, meaning nothing to report; a file that exists but cannot be
    // opened gives one error line instead.
    if (!fileInfo(cfgFile, nullptr, nullptr)) return {};
    std::FILE* file = std::fopen(cfgFile, "rb");
    if (!file) return std::string(cfgFile) + ": error: cannot be opened for the check\n";
    std::string bytes;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
    // The chunk on the stack still holds the file's last bytes.
    wipeBytes(chunk, sizeof(chunk));
    cfgCheckReport report = checkConfigText(bytes.data(), bytes.size());
    // The verdict on the file's own rights joins the findings before formatting, so one report
    // holds both.
    addCfgFileVerdict(cfgFile, report);
    std::string text = formatReport(report, cfgFile);
    // The file may hold passwords.
    wipeBytes(bytes.data(), bytes.size());
    return text;
}

std::vector<std::string> exposureWarnings(const char* path, const std::vector<accessEntry>& entries, bool hasList,
                                          const std::string& loginUserSid) {
    std::vector<std::string> warnings;
    const std::string quoted = std::string("\"") + path + "\"";
    // A missing list grants everything to everyone, so one warning replaces the per-entry ones.
    if (!hasList) {
        warnings.push_back("Warning: " + std::string(path) + " has no access list, so everyone can write it; give it the " +
                           "inherited one back with: icacls " + quoted + " /reset");
        return warnings;
    }
    for (const accessEntry& entry : entries) {
        // Only allowed entries that apply to the path itself and carry a write right count; denied
        // entries and inherit-only ones are skipped.
        if (entry.type != accessAllowed || (entry.flags & inheritOnly) || !(entry.mask & writeRightsMask)) continue;
        if (!loginUserSid.empty() && entry.sid == loginUserSid) continue;
        const char* group = broadGroupName(entry.sid);
        // A named account outside the broad groups is expected; a SID naming no account is
        // reported, since its holder cannot be told.
        if (!group && !entry.account.empty()) continue;
        std::string who = group ? group : "an unknown account";
        // An inherited entry cannot be removed while inheritance is on, so /inheritance:d comes
        // first; the "*" makes icacls take a SID, e.g. icacls "C:\farm" /inheritance:d /remove:g
        // *S-1-5-11.
        std::string fix = "icacls " + quoted + ((entry.flags & inherited) ? " /inheritance:d" : "") + " /remove:g *" + entry.sid;
        warnings.push_back("Warning: " + std::string(path) + " can be written by " + who + " (" + entry.sid +
                           (entry.flags & inherited ? ", inherited" : "") + "); remove the entry with: " + fix);
    }
    return warnings;
}

// Default for sources that read no owners: the nonzero code makes serviceFilesWarnings skip the
// owner check.
uint32_t accessListSource::ownerOf(const char*, std::string& sid, std::string& account) {
    sid.clear();
    account.clear();
    return 50; // not supported: no owner SID to read
}

// An empty SID never matches, so no owner is spared as this process's account.
std::string accessListSource::ownAccountSid() { return {}; }

std::vector<std::string> ownerWarnings(const char* path, const std::string& ownerSid, const std::string& ownerAccount,
                                       const std::string& loginUserSid, const std::string& ownSid) {
    // An unknown owner, a trusted one, the login user or this process's account gives no warning;
    // empty login or own SIDs never match.
    if (ownerSid.empty() || trustedOwner(ownerSid) || (!loginUserSid.empty() && ownerSid == loginUserSid) ||
        (!ownSid.empty() && ownerSid == ownSid))
        return {};
    std::string who = ownerAccount.empty() ? "an unknown account" : ownerAccount;
    return {"Warning: " + std::string(path) + " is owned by " + who + " (" + ownerSid +
            "), who can change who may write it; give it to the administrators with: icacls \"" + path + "\" /setowner *S-1-5-32-544"};
}

namespace {

// The owner and write warnings of one Linux folder; a data folder may be written by its group.
std::vector<std::string> folderModeWarnings(const char* path, const ownerMode& facts, int64_t loginUid, bool dataFolder,
                                            const std::string& onMount) {
    std::vector<std::string> warnings;
    // judgeOwnerMode decides; this function only words the findings and their fixes.
    const ownerModeFindings found = judgeOwnerMode(facts, loginUid, dataFolder);
    const std::string quoted = shellQuoted(path);
    if (found.foreignOwner)
        warnings.push_back("Warning: " + std::string(path) + " is owned by uid " + std::to_string(facts.owner) +
                           (dataFolder ? ", neither root nor the login user," : ", not root,") +
                           " who can change it; fix with: chown root: " + quoted + onMount);
    // A data folder keeps its group's write right, so its fix is o-w; the service's own folders
    // get go-w.
    if (found.writable())
        warnings.push_back("Warning: " + std::string(path) + " can be written by " + (found.othersWrite ? "every account" : "its group") +
                           " (mode " + modeText(facts.mode) + "); fix with: chmod " + (dataFolder ? "o-w " : "go-w ") + quoted + onMount);
    return warnings;
}

// The uid the Linux account lookup gives as text; -1 for none.
int64_t uidOfText(const std::string& text) {
    int64_t uid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // Empty text, a non-number or trailing characters give -1: "1000" gives 1000, "12a" gives -1.
    return text.empty() || error != std::errc() || end != text.data() + text.size() ? -1 : uid;
}

} // namespace

std::vector<std::string> modeWarnings(const char* path, uint32_t owner, uint32_t mode, int64_t loginUid, bool onShare) {
    // The mount note tells that chmod on a share may not hold, since the mount sets the bits.
    return folderModeWarnings(path, {owner, mode}, loginUid, false, onShare ? " (on a CIFS or NFS mount, with the mount's options)" : "");
}

std::vector<std::string> dataFolderModeWarnings(const char* path, uint32_t owner, uint32_t mode, int64_t loginUid) {
    return folderModeWarnings(path, {owner, mode}, loginUid, true, "");
}

std::vector<std::string> serviceFilesWarnings(const char* folder, const char* cfgFile, const char* loginDomain,
                                              const char* loginUser, const char* logFolder,
                                              const std::vector<std::string>& dataFolders) {
    accessListSource& source = theAccessListSource();
    // No user means an empty SID, which spares no entry; on Linux the source returns the uid as
    // text.
    std::string loginUserSid = loginUser && *loginUser ? source.sidOfAccount(loginDomain ? loginDomain : "", loginUser) : "";
    std::vector<std::string> warnings;
    // Trimmed so that the same folder with or without a trailing separator compares equal in
    // addFolder.
    const std::string folderPath = withoutSeparator(folder);
    std::vector<std::string> paths = {folderPath};
    // On Linux the configuration file has its verdict (cfg_file_rights.h), in the daemon's words
    // at every read and in the configuration check.
    if (fileInfo(cfgFile, nullptr, nullptr) && !linuxRules()) paths.push_back(cfgFile);
    // Skips null, empty and already listed paths, so a log folder equal to the service folder is
    // judged once.
    auto addFolder = [&paths](const char* path) {
        if (!path || !*path) return;
        std::string trimmed = withoutSeparator(path);
        for (const std::string& known : paths)
            if (known == trimmed) return;
        paths.push_back(trimmed);
    };
    addFolder(logFolder);
    // The service's own files come first; the data folders are judged by other rules on Linux.
    const std::size_t ownFiles = paths.size();
    for (const std::string& data : dataFolders) addFolder(data.c_str());
    if (linuxRules()) {
        const int64_t loginUid = uidOfText(loginUserSid);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ownerMode facts;
            // A path whose owner and mode cannot be read is skipped without a warning.
            if (ownerModeOf(paths[i].c_str(), facts) != 0) continue;
            // Own files get no login uid, so only root may own them; data folders may also belong
            // to the login user.
            for (std::string& w : i < ownFiles ? modeWarnings(paths[i].c_str(), facts.owner, facts.mode)
                                               : dataFolderModeWarnings(paths[i].c_str(), facts.owner, facts.mode, loginUid))
                warnings.push_back(std::move(w));
        }
        return warnings;
    }
    // Read once for every path.
    const std::string ownSid = source.ownAccountSid();
    for (const std::string& path : paths) {
        std::vector<accessEntry> entries;
        bool hasList = true;
        if (uint32_t error = source.entriesOf(path.c_str(), entries, hasList)) {
            // A folder that is not there yet holds nothing anyone could plant.
            if (error == errorFileNotFound || error == errorPathNotFound) continue;
            warnings.push_back("Warning: the access list of " + path + " cannot be read (error " + std::to_string(error) +
                               "): who may write it is not known");
            continue;
        }
        for (std::string& w : exposureWarnings(path.c_str(), entries, hasList, loginUserSid)) warnings.push_back(std::move(w));
        std::string ownerSid, ownerAccount;
        // The owner is judged only when it could be read; a failure adds no warning.
        if (source.ownerOf(path.c_str(), ownerSid, ownerAccount) == 0)
            for (std::string& w : ownerWarnings(path.c_str(), ownerSid, ownerAccount, loginUserSid, ownSid)) warnings.push_back(std::move(w));
    }
    return warnings;
}

std::vector<std::string> shareFoldersWarnings(const std::vector<std::string>& folders, const char* loginDomain, const char* loginUser) {
    accessListSource& source = theAccessListSource();
    // The login user is looked up only when a folder is there to be judged.
    std::string loginUserSid;
    // Set after the first folder judged by access list, so the account lookup runs at most once.
    bool sidKnown = false;
    const std::string why = " (whoever can write the farm share's program folder or its autoload folder runs code as " +
                            std::string(linuxRules() ? "root" : "the local system account") + " on every node)";
    std::vector<std::string> warnings;
    for (const std::string& folder : folders) {
        std::string path = folder;
        // The same trim as withoutSeparator.
        if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
        // Folders that cannot be reached, such as a share not yet mounted, are left out.
        if (!folderExists(path.c_str())) continue;
        std::vector<std::string> found;
        ownerMode facts;
        // On Linux a folder whose owner and mode cannot be read falls to the access-list branch,
        // where the platform source returns an empty list and so no warning.
        if (linuxRules() && ownerModeOf(path.c_str(), facts) == 0) {
            found = modeWarnings(path.c_str(), facts.owner, facts.mode, loginUserId(loginUser), true);
        } else {
            if (!sidKnown && loginUser && *loginUser) loginUserSid = source.sidOfAccount(loginDomain ? loginDomain : "", loginUser);
            sidKnown = true;
            std::vector<accessEntry> entries;
            bool hasList = true;
            if (uint32_t error = source.entriesOf(path.c_str(), entries, hasList)) {
                warnings.push_back("Warning: the access list of " + path + " cannot be read (error " + std::to_string(error) +
                                   "): who may write it is not known" + why);
                continue;
            }
            found = exposureWarnings(path.c_str(), entries, hasList, loginUserSid);
        }
        // Every warning gets the note on what a writer of these folders can run.
        for (std::string& w : found) warnings.push_back(w + why);
    }
    return warnings;
}

} // namespace kx
