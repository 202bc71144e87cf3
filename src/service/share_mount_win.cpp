// Windows mounts no farm share: the linux* settings are stored only.
#include "service/share_mount.h"

namespace kx {

mountSystem* platformMountSystem() { return nullptr; }

} // namespace kx
