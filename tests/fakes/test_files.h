// Plain file and text helpers of the tests: whole files read and written as bytes, and counts
// of a text in another.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kx::test {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool fileExists(const std::string& path) { return std::filesystem::exists(std::filesystem::path(path)); }

// How often `part` occurs in `text`, overlaps included.
inline int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Files of a folder (or, natively under the Windows rules, of the working folder, where
// backslash names are flat) whose name begins with the last part of `prefix`.
inline int filesBeginningWith(const std::string& prefix) {
    std::filesystem::path whole(prefix);
    std::filesystem::path folder = whole.has_parent_path() ? whole.parent_path() : std::filesystem::path(".");
    std::string start = whole.filename().string();
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(start, 0) == 0) ++n;
    return n;
}

// Counts the lines of a log text (each ends in CR LF).
inline int lineCount(const std::string& text) { return occurrences(text, "\r\n"); }

} // namespace kx::test
