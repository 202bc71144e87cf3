#include "service/service_checks.h"

namespace kx {

namespace {

// Only Windows access lists are read; elsewhere there is nothing to warn about here.
class noAccessLists final : public accessListSource {
public:
    uint32_t entriesOf(const char*, std::vector<accessEntry>& entries, bool& hasList) override {
        entries.clear();
        hasList = true;
        return 0;
    }
    std::string sidOfAccount(const char*, const char*) override { return {}; }
};

} // namespace

accessListSource& platformAccessListSource() {
    static noAccessLists source;
    return source;
}

} // namespace kx
