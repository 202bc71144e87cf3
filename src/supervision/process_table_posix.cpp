// The build host lists no Windows processes: its snapshot cannot be taken, so a table stays
// empty unless a test hands it a list.
#include "supervision/process_table.h"

namespace kx {

namespace {
class noProcesses final : public processSource {
public:
    bool walk(visitor, void*) override { return false; }
};
} // namespace

processSource& platformProcessSource() {
    static noProcesses source;
    return source;
}

} // namespace kx
