/*
 * Holds the fixed tables of which accounts each rights target grants and with what mask, and maps
 * account names to well-known SID types. grantsOf hands out one of four static arrays, whose order
 * is the order the entries are written. wellKnownSidType lets the list builder make those SIDs
 * without an account lookup.
 */
#include "base/access_rights.h"

namespace kx {

namespace {

constexpr const char16_t* authenticatedUsers = u"Authenticated Users";
constexpr const char16_t* administrators = u"Administrators";
constexpr const char16_t* domainAdministrator = u"Domain Administrator";
constexpr const char16_t* everyOne = u"EveryOne";
constexpr const char16_t* systemAccount = u"SYSTEM";

// Full control for "Authenticated Users" on the cache would let any local user swap a program
// that the service then runs with the login user's or the system's rights.
constexpr accountGrant cacheItemGrants[] = {
    {authenticatedUsers, readExecuteMask},
    {administrators, fullControlMask},
    {domainAdministrator, fullControlMask},
    {systemAccount, fullControlMask},
};

// The farm server reads and deletes command files under its own account, so "Authenticated Users"
// gets full control here.
constexpr accountGrant farmFileGrants[] = {
    {authenticatedUsers, fullControlMask},
    {administrators, fullControlMask},
    {domainAdministrator, fullControlMask},
    {systemAccount, fullControlMask},
};

// Authenticated users only read; the administrators and the system account keep full control.
constexpr accountGrant serviceFileGrants[] = {
    {authenticatedUsers, readMask},
    {administrators, fullControlMask},
    {domainAdministrator, fullControlMask},
    {systemAccount, fullControlMask},
};

constexpr accountGrant userFolderGrants[] = {
    {authenticatedUsers, readMask},
    {administrators, fullControlMask},
    {domainAdministrator, fullControlMask},
    {systemAccount, fullControlMask},
};

// Exact comparison of null-terminated strings, case included. A null on either side never matches,
// so a null name gets type 0.
bool sameName(const char16_t* a, const char16_t* b) {
    if (!a || !b) return false;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

} // namespace

std::span<const accountGrant> grantsOf(rightsTarget target) {
    switch (target) {
    case rightsTarget::cacheItem: return cacheItemGrants;
    case rightsTarget::farmFile: return farmFileGrants;
    case rightsTarget::userFolder: return userFolderGrants;
    case rightsTarget::serviceFile: return serviceFileGrants;
    }
    // Reached only for a value outside the four enumerators; the empty span adds no entries.
    return {};
}

int wellKnownSidType(const char16_t* name) {
    if (sameName(name, administrators)) return 26;      // WinBuiltinAdministratorsSid
    if (sameName(name, domainAdministrator)) return 41; // WinAccountDomainAdminsSid
    if (sameName(name, everyOne)) return 1;             // WinWorldSid
    if (sameName(name, authenticatedUsers)) return 17;  // WinAuthenticatedUserSid
    // "SYSTEM" has no type here, so it falls through to 0 and is resolved as an account name.
    return 0;
}

} // namespace kx
