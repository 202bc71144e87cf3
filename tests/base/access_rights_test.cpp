// Which accounts each kind of file or folder grants what, and which names stand for well-known
// SIDs: the same rules on every host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/access_rights.h"

namespace kx {
namespace {

std::string printable(const char16_t* text) {
    if (!text) return "null";
    std::string s;
    for (; *text; ++text) s += static_cast<char>(*text);
    return s;
}

TEST(AccessRights, AccountsAndRightsOfEachTarget) {
    constexpr uint32_t full = 0x101F0000, readExecute = 0x001200A9, read = 0x00120089;
    struct grant {
        std::u16string name;
        uint32_t mask;
    };
    struct {
        rightsTarget target;
        std::vector<grant> expected;
    } cases[] = {
        // The cache holds programs that the service starts with higher rights than an ordinary
        // user's: those users may read and run them, not replace them.
        {rightsTarget::cacheItem,
         {{u"Authenticated Users", readExecute}, {u"Administrators", full}, {u"Domain Administrator", full}, {u"SYSTEM", full}}},
        {rightsTarget::farmFile,
         {{u"Authenticated Users", full}, {u"Administrators", full}, {u"Domain Administrator", full}, {u"SYSTEM", full}}},
        {rightsTarget::userFolder, {{u"Authenticated Users", read}, {u"Administrators", full}, {u"Domain Administrator", full}, {u"SYSTEM", full}}},
    };
    for (const auto& c : cases) {
        auto grants = grantsOf(c.target);
        ASSERT_EQ(grants.size(), c.expected.size()) << static_cast<int>(c.target);
        for (std::size_t i = 0; i < grants.size(); ++i) {
            EXPECT_EQ(printable(grants[i].name), printable(c.expected[i].name.c_str())) << static_cast<int>(c.target) << " entry " << i;
            EXPECT_EQ(grants[i].mask, c.expected[i].mask) << static_cast<int>(c.target) << " entry " << i;
        }
    }
}

TEST(AccessRights, WellKnownNamesMatchExactly) {
    struct {
        const char16_t* name;
        int type;
    } cases[] = {
        {u"Administrators", 26},
        {u"Domain Administrator", 41},
        {u"EveryOne", 1},
        {u"Authenticated Users", 17},
        // Any other spelling is an account name for the lookup.
        {u"everyone", 0},
        {u"Everyone", 0},
        {u"EVERYONE", 0},
        {u"administrators", 0},
        {u"Administrators ", 0},
        {u"Administrator", 0},
        {u"Domain Administrators", 0},
        {u"authenticated users", 0},
        {u"SYSTEM", 0},
        {u"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(wellKnownSidType(c.name), c.type) << printable(c.name);
}

} // namespace
} // namespace kx
