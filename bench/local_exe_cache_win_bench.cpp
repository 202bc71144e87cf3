// The cost of refreshing a current cache: localExeCache_copy on a cache of 2,000 files, and then
// of 20,000, that are all up to date, against two walks of the same source and local folders: the
// listing walk, which only lists both sides and compares the sizes and times the listings give,
// and the open walk, which also opens each file on both sides for its size and time. Goals: at
// most 1.5 times the listing walk at both sizes, the refresh of 20,000 files at most 12 times the
// refresh of 2,000 (the cost grows with the files, not with their square), and not one content
// byte read or written. The ratio to the open walk is printed beside it.
//
// Reads and writes are seen on the files themselves. Before the measured rounds every file of
// the share and of the cache gets a last-access time one day before its last-write time; a
// file system that keeps access times (Linux's relatime included) then moves it at the first
// read of the content, while opening a file for its attributes leaves it alone. Each file's
// identity, size and last-write time show whether it was rewritten or replaced.
//
// It works in a folder "kxbench" under the current folder and removes it at the end.
//
//   local_exe_cache_win_bench.exe [rounds] [sizes...]
//   (default 7 rounds, sizes 2000 and 20000; the best round of each side counts)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/file_system.h"
#include "base/folder_lister.h"
#include "base/win.h"
#include "localcache/local_exe_cache.h"

namespace {

using namespace kx;

// Of every 2,000 files: 1,200 libraries, 200 "platforms" files, 600 images.
constexpr int fileBytes = 4096;
struct shareShape {
    int libraries, platforms, images;
    int total() const { return libraries + platforms + images; }
};
shareShape shapeOf(int files) { return {files * 3 / 5, files / 10, files - files * 3 / 5 - files / 10}; }

// The first refresh may still copy a file or two; its pauses between blocks are not what is measured.
class noPauseClock final : public clockSource {
public:
    int64_t wallSeconds() override { return systemClock().wallSeconds(); }
    uint32_t tickCount() override { return systemClock().tickCount(); }
    void sleep(uint32_t) override {}
    waitResult waitEvent(void* event, uint32_t ms) override { return systemClock().waitEvent(event, ms); }
};

bool writeFile(const std::string& path, char fill, int64_t time) {
    std::string folder = path.substr(0, path.rfind('\\'));
    createFolderRecursive(folder.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string content(fileBytes, fill);
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok && setFileTimes(path.c_str(), time);
}

std::string numbered(const char* stem, int i, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s%05d%s", stem, i, suffix);
    return name;
}

// The farm share: libraries that the client takes and some it leaves, "platforms", the images;
// and the cache as the copy leaves it, the same files with the same times, so that the first
// refresh finds it current without copying thousands of files first. A farm share's files were
// written long before the machines refresh from it (a file written minutes ago is confirmed on
// the file itself, whatever its listing says): a day ago here.
bool makeShareAndCache(const std::string& farm, const std::string& local, const shareShape& shape) {
    const int64_t time = systemClock().wallSeconds() - 86400;
    std::string bin = farm + "\\bin\\win64\\";
    auto both = [&](const std::string& shareFolder, const std::string& cacheFolder, const std::string& name, char fill, bool cached) {
        return writeFile(shareFolder + name, fill, time) && (!cached || writeFile(cacheFolder + name, fill, time));
    };
    bool ok = both(bin, local, "kxClient.exe", 'x', true) && both(bin, local, "kxClientcommander.exe", 'c', true);
    for (int i = 0; i < shape.libraries && ok; ++i) {
        // One in ten a Python library, which the client does not take.
        const char* stem = i % 10 == 0 ? "python_" : i % 2 ? "Qt5Module" : "kxlib";
        ok = both(bin, local, numbered(stem, i, i % 7 == 0 ? ".manifest" : ".dll"), 'l', i % 10 != 0);
    }
    for (int i = 0; i < shape.platforms && ok; ++i) ok = both(bin + "platforms\\", local + "platforms\\", numbered("qplatform", i, ".dll"), 'p', true);
    for (int i = 0; i < shape.images && ok; ++i)
        ok = both(farm + "\\plugins64\\image\\", local + "image\\", numbered("image", i, ".png"), 'i', true);
    return ok;
}

struct stamp {
    uint64_t index, size, written, accessed;
};

uint64_t ticksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Sets every file's last-access time to a day before its last-write time.
void ageAccessTimes(const std::string& folder) {
    _folderLister lister;
    lister.start(str500(folder.c_str()).view(), true);
    while (lister.next()) {
        std::string path = folder + "\\" + narrowOf<500>(lister.currentName()).c_str();
        if (lister.isFolder()) {
            ageAccessTimes(path);
            continue;
        }
        HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        FILETIME written;
        if (GetFileTime(file, nullptr, nullptr, &written)) {
            uint64_t old = ticksOf(written) - 86400ull * 10000000ull;
            FILETIME accessed{static_cast<DWORD>(old), static_cast<DWORD>(old >> 32)};
            SetFileTime(file, nullptr, &accessed, nullptr);
        }
        CloseHandle(file);
    }
}

void stampFolder(const std::string& folder, const std::string& prefix, std::map<std::string, stamp>& out) {
    _folderLister lister;
    lister.start(str500(folder.c_str()).view(), true);
    while (lister.next()) {
        std::string name = narrowOf<500>(lister.currentName()).c_str();
        std::string path = folder + "\\" + name;
        if (lister.isFolder()) {
            stampFolder(path, prefix + name + "\\", out);
            continue;
        }
        HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        if (file != INVALID_HANDLE_VALUE) {
            GetFileInformationByHandle(file, &info);
            CloseHandle(file);
        }
        out[prefix + name] = {(uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                              (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, ticksOf(info.ftLastWriteTime),
                              ticksOf(info.ftLastAccessTime)};
    }
}

// Lists one source folder and its local twin and reads every file's size and time on both sides.
int bareWalk(const std::string& source, const std::string& local, std::vector<const char*> suffixes) {
    int files = 0;
    for (const std::string* folder : {&source, &local}) {
        _folderLister lister;
        for (const char* suffix : suffixes) lister.addSuffix(suffix);
        lister.start(str500(folder->c_str()).view());
        while (lister.next()) {
            std::string name = narrowOf<500>(lister.currentName()).c_str();
            if (folder != &source) continue;
            int64_t time = 0, size = 0;
            fileInfo((source + name).c_str(), &time, &size);
            fileInfo((local + name).c_str(), &time, &size);
            ++files;
        }
    }
    return files;
}

// Lists one source folder and its local twin and compares each source file's listed size and
// time with those of its local namesake (ASCII case ignored), opening no file.
int listingWalk(const std::string& source, const std::string& local, std::vector<const char*> suffixes) {
    auto keyOf = [](const wstr500& name) {
        std::u16string key(name.c_str(), static_cast<std::size_t>(name.length));
        for (char16_t& c : key)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        return key;
    };
    std::unordered_map<std::u16string, _folderLister::listedFacts> localFacts;
    {
        _folderLister lister;
        for (const char* suffix : suffixes) lister.addSuffix(suffix);
        lister.start(str500(local.c_str()).view());
        while (lister.next()) localFacts[keyOf(lister.currentName())] = lister.listed();
    }
    int files = 0;
    _folderLister lister;
    for (const char* suffix : suffixes) lister.addSuffix(suffix);
    lister.start(str500(source.c_str()).view());
    while (lister.next()) {
        _folderLister::listedFacts listed = lister.listed();
        auto twin = localFacts.find(keyOf(lister.currentName()));
        if (twin != localFacts.end() && twin->second.size == listed.size && twin->second.time == listed.time) ++files;
    }
    return files;
}

void removeTree(const std::string& folder) {
    _folderLister lister;
    lister.start(str500(folder.c_str()).view(), true);
    while (lister.next()) {
        std::string path = folder + "\\" + narrowOf<500>(lister.currentName()).c_str();
        if (lister.isFolder())
            removeTree(path);
        else
            deleteFileForce(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}


struct sizeResult {
    bool ok = false;
    double bestCache = 0, bestListing = 0, bestWalk = 0;
};

// Fills a cache of `files` files and measures its refresh against both walks.
sizeResult measure(const std::string& root, int files, int rounds) {
    sizeResult result;
    shareShape shape = shapeOf(files);
    std::string farm = root + "\\farm";
    std::string bin = farm + "\\bin\\win64\\";
    std::string local = root + "\\svc\\lc64\\";
    str500 exe((bin + "kxClient.exe").c_str());
    str1000 info, error;

    std::printf("\n%d files of %d bytes (%d libraries, %d platforms, %d images), %d rounds\n", shape.total(), fileBytes, shape.libraries,
                shape.platforms, shape.images, rounds);
    removeTree(root);
    if (!makeShareAndCache(farm, local, shape)) {
        std::printf("FAILED: cannot write the share under %s\n", root.c_str());
        removeTree(root);
        return result;
    }
    noPauseClock fill;
    setClock(&fill);
    str500 first = localExeCache_copy(exe, str500(local.c_str()), &info, &error, false, true, 0, false);
    setClock(nullptr);
    if (first == exe) {
        std::printf("FAILED: the first refresh returned the network path: %s\n", error.c_str());
        removeTree(root);
        return result;
    }

    ageAccessTimes(root);
    std::map<std::string, stamp> before, after;
    stampFolder(root, "", before);
    std::vector<double> cache, walk, listing;
    bool current = true;
    int walked = 0, listedSame = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        str500 again = localExeCache_copy(exe, str500(local.c_str()), &info, &error, false, true, 0, false);
        cache.push_back(msSince(start));
        current = current && again == first && info.isEmpty() && error.isEmpty();

        start = std::chrono::steady_clock::now();
        walked = bareWalk(bin, local, {".dll", ".manifest"}) + bareWalk(bin + "platforms\\", local + "platforms\\", {}) +
                 bareWalk(farm + "\\plugins64\\image\\", local + "image\\", {});
        walk.push_back(msSince(start));

        start = std::chrono::steady_clock::now();
        listedSame = listingWalk(bin, local, {".dll", ".manifest"}) + listingWalk(bin + "platforms\\", local + "platforms\\", {}) +
                     listingWalk(farm + "\\plugins64\\image\\", local + "image\\", {});
        listing.push_back(msSince(start));
    }
    // The walk reads only attributes too, so the stamps cover both sides of every round.
    stampFolder(root, "", after);
    int read = 0, rewritten = 0, agedBefore = 0;
    std::string touched;
    for (auto& [name, was] : before) {
        auto now = after.find(name);
        if (was.accessed < was.written) ++agedBefore;
        bool changed = now == after.end() || now->second.index != was.index || now->second.size != was.size || now->second.written != was.written;
        bool readNow = !changed && now->second.accessed != was.accessed;
        rewritten += changed ? 1 : 0;
        read += readNow ? 1 : 0;
        if ((changed || readNow) && read + rewritten <= 5) touched += " " + name;
    }
    if (!touched.empty()) std::printf("read or rewritten:%s\n", touched.c_str());
    bool untouched = read == 0 && rewritten == 0 && after.size() == before.size() && agedBefore == int(before.size());

    result.bestCache = *std::min_element(cache.begin(), cache.end());
    result.bestWalk = *std::min_element(walk.begin(), walk.end());
    result.bestListing = *std::min_element(listing.begin(), listing.end());
    std::sort(cache.begin(), cache.end());
    std::sort(walk.begin(), walk.end());
    std::sort(listing.begin(), listing.end());
    std::printf("files on the share and in the cache: %zu, files compared by the open walk: %d, found equal by the listing walk: %d\n",
                after.size(), walked, listedSame);
    std::printf("localExeCache_copy: best %.1f ms, median %.1f ms\n", result.bestCache, cache[cache.size() / 2]);
    std::printf("listing walk:       best %.1f ms, median %.1f ms\n", result.bestListing, listing[listing.size() / 2]);
    std::printf("open walk:          best %.1f ms, median %.1f ms\n", result.bestWalk, walk[walk.size() / 2]);
    double ratio = result.bestCache / result.bestListing;
    std::printf("ratio to the listing walk (best): %.2f, goal at most 1.50: %s\n", ratio, ratio <= 1.5 ? "met" : "NOT MET");
    std::printf("ratio to the open walk (best):    %.2f\n", result.bestCache / result.bestWalk);
    std::printf("files read (access time moved): %d, rewritten or replaced: %d, with an aged access time before: %d of %zu\n", read,
                rewritten, agedBefore, before.size());
    std::printf("every round current (no text, same path): %s\n", current ? "yes" : "NO");
    removeTree(root);
    result.ok = untouched && current;
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(20, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {2000, 20000};
    char workFolder[MAX_PATH + 1];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, workFolder);
    if (length == 0 || length > MAX_PATH) return 1;
    std::string root = std::string(workFolder) + (workFolder[length - 1] == '\\' ? "" : "\\") + "kxbench";

    std::printf("local_exe_cache_win_bench\n");
    bool ok = true;
    std::vector<sizeResult> results;
    for (int files : sizes) {
        results.push_back(measure(root, files, rounds));
        ok = ok && results.back().ok;
    }
    if (ok && sizes.size() == 2 && sizes[1] == 10 * sizes[0]) {
        double growth = results[1].bestCache / results[0].bestCache;
        std::printf("\nrefresh of %d files against %d (best): %.2f times, goal at most 12: %s\n", sizes[1], sizes[0], growth,
                    growth <= 12.0 ? "met" : "NOT MET");
    }
    return ok ? 0 : 1;
}
