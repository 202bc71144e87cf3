// What an administrator is told about the service's own files: the configuration check before
// installing, and who besides the administrators can write the service's folder or its
// configuration file (the service runs them as the local system account).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The findings of the configuration check (as "kxcfg check" prints them) on the file at
// `cfgFile`; empty when there is no such file.
std::string configCheckText(const char* cfgFile);

// One entry of an access list, as far as the warnings need it.
struct accessEntry {
    std::string sid;     // "S-1-5-11"
    std::string account; // "NT AUTHORITY\Authenticated Users"; empty when the SID names no account
    uint32_t mask = 0;
    uint8_t type = 0;    // 0 access allowed, 1 denied, others
    uint8_t flags = 0;   // 0x8 inherit only, 0x10 inherited
};

// The calls behind the folder warnings on Windows; tests script them, the platform's read the
// system. On Linux `sidOfAccount` gives the login user's uid as text, and the owner and mode bits
// come from owner_mode.h.
class accessListSource {
public:
    virtual ~accessListSource() = default;
    // The entries of the path's access list: the system error code, 0 on success. `hasList` is
    // false when the object has no list at all (everyone may do everything).
    virtual uint32_t entriesOf(const char* path, std::vector<accessEntry>& entries, bool& hasList) = 0;
    // The SID text of an account ("domain\user", or "user" when `domain` is empty); empty when it
    // cannot be looked up.
    virtual std::string sidOfAccount(const char* domain, const char* user) = 0;
    // Windows: the SID text of the path's owner and its account name (empty when the SID names
    // none): the system error code, 0 on success.
    virtual uint32_t ownerOf(const char* path, std::string& sid, std::string& account);
    // Windows: the SID text of the account this process runs as; empty when it cannot be read.
    virtual std::string ownAccountSid();
};
accessListSource& theAccessListSource();
void setAccessListSource(accessListSource* source); // null restores the platform's
// GetNamedSecurityInfoW and the account lookups on Windows; elsewhere no list is read.
accessListSource& platformAccessListSource();

// Rights that let an account change what the service runs: write or append data, add or delete
// files of a folder, delete, change the list or the owner, generic write or all.
inline constexpr uint32_t writeRightsMask = 0x00000002 | 0x00000004 | 0x00000040 | 0x00010000 | 0x00040000 |
                                            0x00080000 | 0x10000000 | 0x40000000;

// One warning for each allowed entry that lets a broad group (Everyone, Authenticated Users,
// Users, INTERACTIVE), the anonymous logon or an account without a name write `path`, with the
// icacls line that removes it. The login user's own entry (`loginUserSid`) is expected.
std::vector<std::string> exposureWarnings(const char* path, const std::vector<accessEntry>& entries, bool hasList,
                                          const std::string& loginUserSid);

// Linux: a warning when `path` is owned by neither root nor the login user (`loginUid`, -1 when
// there is none), and one when group or others may write it, each with the chown or chmod line
// that fixes it (the path quoted for a shell). `onShare`: the folder is on a mounted share, whose
// mode bits the mount sets.
std::vector<std::string> modeWarnings(const char* path, uint32_t owner, uint32_t mode, int64_t loginUid = -1, bool onShare = false);

// Windows: a warning when `path` is owned by an account other than the local system account,
// the administrators, the installer, the account the service runs as (`ownSid`) or the login user
// (`loginUserSid`): an owner may always change the list. With the icacls line that gives it to
// the administrators.
std::vector<std::string> ownerWarnings(const char* path, const std::string& ownerSid, const std::string& ownerAccount,
                                       const std::string& loginUserSid, const std::string& ownSid = {});

// Linux: the same for a data folder, which the login user (uid `loginUid`, -1 when there is
// none) may own and its group may write (0770), but no other account.
std::vector<std::string> dataFolderModeWarnings(const char* path, uint32_t owner, uint32_t mode, int64_t loginUid);

// The warnings for the service's folder, its configuration file (when there is one), its log
// folder (when given and another one) and the data folders of the farm programs (the local data
// folder, the thread-check folders; each once): access lists and owners on Windows, owner and
// mode on Linux. Folders that do not exist are left out.
std::vector<std::string> serviceFilesWarnings(const char* folder, const char* cfgFile, const char* loginDomain,
                                              const char* loginUser, const char* logFolder = nullptr,
                                              const std::vector<std::string>& dataFolders = {});

// The farm share's folders whose writers run code as the local system account (root on Linux)
// on every node: the program folders the service starts the programs and the commander programs
// from, and the farm's "autoload" folder, into which it writes command files. One warning for
// each broad writer, as exposureWarnings finds them in the list the service reads for the path
// as it uses it (a UNC path), and on Linux from the folder's owner and mode bits, each with the
// line that fixes it. Folders that cannot be reached (the share not mounted yet) are left out.
std::vector<std::string> shareFoldersWarnings(const std::vector<std::string>& folders, const char* loginDomain, const char* loginUser);

// The login user's id (Linux), -1 where there is none or it is unknown.
int64_t loginUserId(const char* loginUser);

} // namespace kx
