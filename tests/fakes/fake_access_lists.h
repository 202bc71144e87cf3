// The audit's reads of who may write a file, scripted per path: access lists, owners and account
// SIDs (Windows; on Linux the login user's uid as text), and owner and mode bits (Linux). Each
// installs itself for its lifetime and records what was asked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audit/broad_write.h"
#include "audit/owner_mode.h"

namespace kx::test {

class fakeAccessLists final : public accessListSource {
public:
    // The SID the login user "render" has unless the test says otherwise.
    static constexpr const char* renderSid = "S-1-5-21-1-2-3-1001";

    fakeAccessLists();
    ~fakeAccessLists() override;

    // ---- the script ----
    std::map<std::string, std::vector<accessEntry>> lists; // empty when absent
    std::map<std::string, bool> noList;                    // paths without any list
    std::map<std::string, uint32_t> failures;              // the error of the list's and the owner's read
    std::map<std::string, std::pair<std::string, std::string>> owners; // SID and account; Administrators when absent
    std::map<std::string, std::string> sids = {{"render", renderSid}}; // by user name; unknown when absent

    // ---- what was asked ----
    std::vector<std::string> asked;    // the paths whose list was read
    std::vector<std::string> accounts; // "domain\user" of each lookup

    uint32_t entriesOf(const char* path, std::vector<accessEntry>& entries, bool& hasList) override;
    std::string sidOfAccount(const char* domain, const char* user) override;
    uint32_t ownerOf(const char* path, std::string& sid, std::string& account) override;
};

class fakeOwnerModes final : public ownerModeSource {
public:
    fakeOwnerModes();
    ~fakeOwnerModes() override;

    std::map<std::string, ownerMode> modes; // a path not here is not there (error 2)
    std::vector<std::string> asked;

    uint32_t read(const char* path, ownerMode& found) override;
};

} // namespace kx::test
