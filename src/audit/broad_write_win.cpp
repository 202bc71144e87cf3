// The access lists and owners the warnings judge are read through the security seam
// (base/access_rights_win.h), so that tests can script them; Wine makes both up.
#include "audit/broad_write.h"

#include "base/access_rights_win.h"
#include "base/code_page.h"
#include "base/fixed_string.h"
#include "base/win.h"

namespace kx {

namespace {

// Converts with the system ANSI code page: the first call returns the size with the terminating
// zero, so size 1 or 0 means empty text or failure; L"ab" gives 3, trimmed to 2.
std::string narrowOfWide(const wchar_t* text) {
    std::string out;
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return out;
    out.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    // The SID text is allocated by the system and freed with LocalFree once copied.
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    std::string out = narrowOfWide(text);
    LocalFree(text);
    return out;
}

// "DOMAIN\name" of a SID; empty when no account has it (a deleted user, a foreign domain).
std::string accountOf(PSID sid) {
    wchar_t name[256] = {}, domain[256] = {};
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    // Names longer than the 256-character buffers make the lookup fail, which gives empty text
    // like an unknown SID.
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return {};
    std::string account = narrowOfWide(domain);
    // Well-known SIDs such as Everyone have an empty domain and come back as the bare name.
    if (!account.empty()) account += '\\';
    return account + narrowOfWide(name);
}

class windowsAccessLists final : public accessListSource {
public:
    // Reset first, so on any error the caller sees no entries and a list present.
    uint32_t entriesOf(const char* path, std::vector<accessEntry>& entries, bool& hasList) override {
        entries.clear();
        hasList = true;
        wstr500 wide;
        // A path that cannot be converted reports a too-long name, which the caller turns into a
        // "cannot be read" warning.
        if (!systemWide(path, wide)) return ERROR_FILENAME_EXCED_RANGE;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = theSecuritySystem().getNamedSecurityInfo(reinterpret_cast<const wchar_t*>(wide.c_str()), &dacl, &descriptor);
        if (error != ERROR_SUCCESS) return error;
        // Success with a null list means the object has none, so everyone may write it.
        if (!dacl) {
            hasList = false;
        } else {
            for (DWORD i = 0; i < dacl->AceCount; ++i) {
                void* ace = nullptr;
                // An entry that cannot be fetched is left out.
                if (!GetAce(dacl, i, &ace)) continue;
                const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
                accessEntry entry;
                entry.type = header->AceType;
                entry.flags = header->AceFlags;
                // Allowed and denied entries share their layout: mask, then the SID.
                if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
                    // Other entry types keep mask 0 and no SID; exposureWarnings skips them since
                    // they are not allowed entries.
                    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
                    // The SID starts at SidStart, stored in the entry right after the mask.
                    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
                    entry.mask = allowed->Mask;
                    entry.sid = sidText(sid);
                    entry.account = accountOf(sid);
                }
                entries.push_back(std::move(entry));
            }
        }
        // Freed only after every entry is copied out, since the list is read up to here.
        LocalFree(descriptor);
        return 0;
    }

    uint32_t ownerOf(const char* path, std::string& sid, std::string& account) override {
        sid.clear();
        account.clear();
        wstr500 wide;
        if (!systemWide(path, wide)) return ERROR_FILENAME_EXCED_RANGE;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = theSecuritySystem().getNamedOwner(reinterpret_cast<const wchar_t*>(wide.c_str()), &owner, &descriptor);
        if (error != ERROR_SUCCESS) return error;
        // An owner may be absent; the SID then stays empty and ownerWarnings gives nothing.
        if (owner) {
            sid = sidText(owner);
            account = accountOf(owner);
        }
        LocalFree(descriptor);
        return 0;
    }

    std::string ownAccountSid() override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
        // TOKEN_USER with its SID: a SID takes at most SECURITY_MAX_SID_SIZE bytes.
        alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
        DWORD size = 0;
        std::string sid;
        // One call suffices, since the buffer holds the largest SID; failure leaves the SID empty.
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
            sid = sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        // The token is closed whether or not its user could be read.
        CloseHandle(token);
        return sid;
    }

    std::string sidOfAccount(const char* domain, const char* user) override {
        // An empty domain gives the bare user name; callers pass "" for no domain.
        std::string name = *domain ? std::string(domain) + "\\" + user : std::string(user);
        wstr500 wide;
        if (!systemWide(name.c_str(), wide)) return {};
        BYTE sid[SECURITY_MAX_SID_SIZE] = {};
        DWORD sidSize = sizeof(sid);
        wchar_t domainName[256] = {};
        DWORD domainSize = 256;
        SID_NAME_USE use;
        // An unknown account or a full buffer gives an empty SID, which spares no entry as the
        // login user's.
        if (!LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()), sid, &sidSize, domainName, &domainSize, &use))
            return {};
        return sidText(sid);
    }
};

} // namespace

// Windows folders have access lists, read by the access-list source; no mode bits.
int64_t loginUserId(const char*) { return -1; }

// Built on first use and shared by every caller.
accessListSource& platformAccessListSource() {
    static windowsAccessLists source;
    return source;
}

} // namespace kx
