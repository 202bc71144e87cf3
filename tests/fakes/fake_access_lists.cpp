#include "fake_access_lists.h"

namespace kx::test {

fakeAccessLists::fakeAccessLists() { setAccessListSource(this); }
fakeAccessLists::~fakeAccessLists() { setAccessListSource(nullptr); }

uint32_t fakeAccessLists::entriesOf(const char* path, std::vector<accessEntry>& entries, bool& hasList) {
    asked.push_back(path);
    // Only the path's presence in noList counts; an entry mapped to false still means no list.
    hasList = !noList.count(path);
    // operator[] inserts an empty list for a path not scripted, so such a path reads as a list
    // with no entries.
    entries = lists[path];
    auto failure = failures.find(path);
    // The same failures map also answers ownerOf, so one scripted error fails both reads of that
    // path.
    return failure == failures.end() ? 0 : failure->second;
}

std::string fakeAccessLists::sidOfAccount(const char* domain, const char* user) {
    accounts.push_back(std::string(domain) + "\\" + user);
    // Looked up by user alone: the domain is only recorded. An unknown user gives an empty SID.
    auto sid = sids.find(user);
    return sid == sids.end() ? std::string() : sid->second;
}

uint32_t fakeAccessLists::ownerOf(const char* path, std::string& sid, std::string& account) {
    auto owner = owners.find(path);
    // A path without a scripted owner is owned by the local Administrators group.
    sid = owner == owners.end() ? "S-1-5-32-544" : owner->second.first;
    account = owner == owners.end() ? "BUILTIN\\Administrators" : owner->second.second;
    auto failure = failures.find(path);
    return failure == failures.end() ? 0 : failure->second;
}

fakeOwnerModes::fakeOwnerModes() { setOwnerModeSource(this); }
fakeOwnerModes::~fakeOwnerModes() { setOwnerModeSource(nullptr); }

uint32_t fakeOwnerModes::read(const char* path, ownerMode& found) {
    asked.push_back(path);
    auto facts = modes.find(path);
    // Error 2 for any path not in modes; found is left untouched then.
    if (facts == modes.end()) return 2;
    found = facts->second;
    return 0;
}

} // namespace kx::test
