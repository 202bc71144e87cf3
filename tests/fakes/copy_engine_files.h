// The fixture of the copy engine's tests: a folder of its own under the test's working directory
// (removed afterwards), paths written with "/" and turned into the host's separator, small file
// helpers, virtual time and a captured console.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/console.h"
#include "base/file_system.h"
#include "base/fixed_string.h"
#include "virtual_clock.h"

namespace kx::test {

// Bytes that are never zero, different for each seed.
inline std::string pattern(std::size_t size, int seed) {
    std::string bytes(size, 'A');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 31 + static_cast<std::size_t>(seed) * 7 + i / 251) % 26);
    return bytes;
}

class copyEngineFiles : public ::testing::Test {
protected:
    static constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);
    inline static const std::string missing = "<missing>";

    copyEngineFiles() {
        root = std::filesystem::current_path().string() + sep + "ce_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        removeTree(root);
        makeFolder(root);
        setConsoleCapture(&console);
    }
    ~copyEngineFiles() override {
        setConsoleCapture(nullptr);
        removeTree(root);
        EXPECT_FALSE(exists(root)) << root;
    }

    // A path below the test's folder; "/" in `relative` becomes the host's separator.
    std::string at(const std::string& relative) const {
        std::string p = root + sep + relative;
        for (char& c : p)
            if (c == '/') c = sep;
        return p;
    }
    // A folder as the engine takes it, ending in the separator.
    str500 folder(const std::string& relative) const { return path(at(relative) + sep); }

    // A sub-folder as the engine takes it: relative, ending in the separator.
    static str500 sub(const std::string& relative) {
        std::string p = relative + sep;
        for (char& c : p)
            if (c == '/') c = sep;
        return path(p);
    }

    static str500 path(const std::string& p) { return str500(p.c_str()); }
    template <int N> static std::string text(const _fixedString<N>& s) { return std::string(s.c_str(), s.length); }

    // Writes `content` and gives the file the last-write time `seconds` since 1970.
    static void write(const std::string& p, const std::string& content, int64_t seconds) {
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(out.good()) << p;
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            ASSERT_TRUE(out.good()) << p;
        }
        ASSERT_TRUE(setFileTimes(p.c_str(), seconds)) << p;
    }
    static std::string read(const std::string& p) {
        if (!exists(p)) return missing;
        std::ifstream in(p, std::ios::binary);
        if (!in) return "<cannot open>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    }
    static int64_t timeOf(const std::string& p) {
        int64_t t = -1;
        fileInfo(p.c_str(), &t, nullptr);
        return t;
    }
    static void makeFolder(const std::string& p) {
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        ASSERT_TRUE(std::filesystem::is_directory(p)) << p;
    }
    static void makeReadOnly(const std::string& p) {
        std::error_code ec;
        std::filesystem::permissions(p, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                            std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove, ec);
        ASSERT_FALSE(ec) << p;
    }
    // Read-only files included.
    static void removeTree(const std::string& p) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) return;
        for (auto it = std::filesystem::recursive_directory_iterator(p, ec); !ec && it != std::filesystem::recursive_directory_iterator();
             it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(p, ec);
    }
    // Half a second after 1970-01-01 00:00 UTC: a time that reads as 0 seconds.
    static void setTimeToEpoch(const std::string& p) {
        using namespace std::chrono;
        auto sinceEpoch = duration_cast<std::filesystem::file_time_type::duration>(system_clock::now().time_since_epoch());
        auto epoch = std::filesystem::file_time_type::clock::now() - sinceEpoch + milliseconds(500);
        std::error_code ec;
        std::filesystem::last_write_time(p, epoch, ec);
        ASSERT_FALSE(ec) << p;
        ASSERT_EQ(timeOf(p), 0) << p;
    }
    virtualClock clock;
    std::string console;
    std::string root;
};

} // namespace kx::test
