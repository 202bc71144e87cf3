// A mount table that the scripted mount call adds the share to, unless it is told to fail; the
// folders made, the mount calls with their timeouts and the credentials files written and
// removed are kept. Installs itself for its lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/share_mount.h"

namespace kx::test {

// The root file system's line of a mount table: the table of a machine with nothing mounted.
inline const std::string rootMountLine = "21 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";

class fakeMountSystem final : public mountSystem {
public:
    fakeMountSystem();
    ~fakeMountSystem() override;
    bool mountTable(std::string& text, std::string& reason) override;
    bool createFolder(const std::string& path, std::string& reason) override;
    bool runMount(const std::vector<std::string>& arguments, uint32_t timeoutMs, std::string& reason) override;
    bool writeCredentials(const std::string& content, std::string& path, std::string& reason) override;
    void removeCredentials(const std::string& path) override;
    bool credentialsWritable = true;
    std::vector<std::string> credentials, removed;
    std::string table = rootMountLine;
    bool tableReadable = true, folderCreatable = true, mountWorks = true;
    std::string mountResult; // non-empty: the call fails with this reason
    std::vector<std::string> folders;
    std::vector<std::vector<std::string>> calls;
    std::vector<uint32_t> timeouts;
};

} // namespace kx::test
