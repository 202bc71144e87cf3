// The copy engine's speed against the system's own copy, on real files in the current folder
// with the real clock. Not a test: it prints what it measured and how that compares with the
// goals. The fast copy pauses 2 ms after each 1 MiB block; the normal copy 200 ms, which keeps a
// refresh from the share at about 5 MiB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/win.h"
#include "localcache/copy_engine.h"

namespace {

using namespace kx;

// One MiB, 1,048,576 bytes: makeFile writes blocks of this size and hasSize multiplies by it.
constexpr uint32_t mib = 1u << 20;
// An odd count, so median picks a real middle run: with 3 runs it takes the value at index 1 after
// sorting.
constexpr int runs = 3;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes sizeMib blocks, giving each file the same fixed time through setFileTimes. It returns
// false if the open, any write or setting the times fails.
bool makeFile(const std::string& path, uint32_t sizeMib) {
    std::unique_ptr<unsigned char[]> block(new unsigned char[mib]);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (uint32_t m = 0; m < sizeMib && ok; ++m) {
        // The byte pattern changes with each block m, and its values stay in 1..251, never zero:
        // for example, i=0 and m=1 give 1+7 = 8.
        for (uint32_t i = 0; i < mib; ++i) block[i] = static_cast<unsigned char>(1 + (i * 31 + m * 7) % 251);
        DWORD written = 0;
        // A short write counts as a failure, and a false ok also ends the loop.
        ok = WriteFile(file, block.get(), mib, &written, nullptr) && written == mib;
    }
    CloseHandle(file);
    return ok && setFileTimes(path.c_str(), 1700000000);
}

bool hasSize(const std::string& path, uint32_t sizeMib) {
    int64_t size = 0;
    // sizeMib is widened before the product, so 4096 MiB would not wrap at 32 bits; 200 MiB gives
    // 209,715,200 bytes.
    return fileInfo(path.c_str(), nullptr, &size) && size == static_cast<int64_t>(sizeMib) * mib;
}

// Takes the vector by value, so sorting leaves the caller's series in run order.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    char current[MAX_PATH];
    if (!GetCurrentDirectoryA(MAX_PATH, current)) return 1;
    std::string base = std::string(current) + "\\";
    std::string share = base + "share\\", cache = base + "cache\\";
    // The result is ignored, so folders left from an earlier run are simply reused.
    CreateDirectoryA(share.c_str(), nullptr);
    CreateDirectoryA(cache.c_str(), nullptr);

    // At the 5 MiB/s goal, the 50 MiB normal copy takes about 10 s.
    const uint32_t bigMib = 200, throttledMib = 50;
    std::string big = share + "big.bin", bigCopy = cache + "big.bin";
    std::string mid = share + "mid.bin", midCopy = cache + "mid.bin";
    std::printf("copy engine benchmark, real clock, folder %s\n", base.c_str());
    if (!makeFile(big, bigMib) || !makeFile(mid, throttledMib)) {
        std::printf("cannot write the source files\n");
        return 1;
    }

    // Once unmeasured, so that every run reads the source from the same cache.
    CopyFileA(big.c_str(), bigCopy.c_str(), FALSE);

    // The paths are plain ASCII.
    std::wstring bigWide(big.begin(), big.end()), bigCopyWide(bigCopy.begin(), bigCopy.end());
    std::vector<double> system, fast, unpaused;
    bool allCopied = true;
    for (int r = 0; r < runs; ++r) {
        // Deleting first makes every measured copy create a new file, so no run starts with a
        // target already in place.
        deleteFileForce(bigCopy.c_str());
        auto start = std::chrono::steady_clock::now();
        allCopied &= CopyFileW(bigWide.c_str(), bigCopyWide.c_str(), FALSE) != 0;
        system.push_back(secondsSince(start));
        allCopied &= hasSize(bigCopy, bigMib);

        deleteFileForce(bigCopy.c_str());
        start = std::chrono::steady_clock::now();
        // This call and the one for mid.bin differ only in the eighth argument, true here and
        // false there; it selects the fast copy with 2 ms pauses.
        allCopied &= copyCacheFile(str500(share.c_str()), str500(cache.c_str()), str500(), str500("big.bin"), nullptr, nullptr, false, true, false);
        fast.push_back(secondsSince(start));
        allCopied &= hasSize(bigCopy, bigMib);

        deleteFileForce(bigCopy.c_str());
        bool tailEmpty = false;
        start = std::chrono::steady_clock::now();
        // The 0 gives the plain block copy with no pauses, so its time against the fast copy shows
        // what the pauses cost; tailEmpty is filled but not read.
        allCopied &= copyFileBlocks(str500(big.c_str()), str500(bigCopy.c_str()), 0, tailEmpty);
        unpaused.push_back(secondsSince(start));
        allCopied &= hasSize(bigCopy, bigMib);
    }

    auto start = std::chrono::steady_clock::now();
    // Runs once rather than runs times, because each run takes about 10 s at the goal rate.
    allCopied &= copyCacheFile(str500(share.c_str()), str500(cache.c_str()), str500(), str500("mid.bin"), nullptr, nullptr, false, false, false);
    double throttled = secondsSince(start);
    allCopied &= hasSize(midCopy, throttledMib);

    double tSystem = median(system), tFast = median(fast), tUnpaused = median(unpaused);
    // A ratio above 1 means faster than CopyFileW: 2.0 s against 2.4 s gives 0.83, which meets the
    // 0.80 goal.
    double fastRatio = tSystem / tFast, unpausedRatio = tSystem / tUnpaused;
    // For example, 50 MiB in 10.5 s gives 4.76 MiB/s, inside the 4.5 to 5.5 band.
    double rate = throttledMib / throttled;
    std::printf("CopyFileW, %u MiB (median of %d):                 %7.3f s %8.1f MiB/s\n", bigMib, runs, tSystem, bigMib / tSystem);
    std::printf("fast copy, 2 ms pauses, %u MiB (median of %d):    %7.3f s %8.1f MiB/s  %.2fx of CopyFileW (goal at least 0.80x: %s)\n",
                bigMib, runs, tFast, bigMib / tFast, fastRatio, fastRatio >= 0.8 ? "met" : "MISSED");
    std::printf("block copy, no pauses, %u MiB (median of %d):     %7.3f s %8.1f MiB/s  %.2fx of CopyFileW\n", bigMib, runs, tUnpaused,
                bigMib / tUnpaused, unpausedRatio);
    std::printf("  (the fast copy's pauses alone: %u x 2 ms = %.3f s at the least)\n", bigMib, bigMib * 0.002);
    std::printf("normal copy, 200 ms pauses, %u MiB:               %7.3f s %8.2f MiB/s  %.2fx of 5 MiB/s (goal within 10%%: %s)\n",
                throttledMib, throttled, rate, rate / 5.0, rate >= 4.5 && rate <= 5.5 ? "met" : "MISSED");

    // Clean-up comes before the failure check, so the files and folders go even when a copy
    // failed.
    deleteFileForce(big.c_str());
    deleteFileForce(bigCopy.c_str());
    deleteFileForce(mid.c_str());
    deleteFileForce(midCopy.c_str());
    RemoveDirectoryA(share.c_str());
    RemoveDirectoryA(cache.c_str());
    if (!allCopied) {
        std::printf("a copy failed: the figures above are not valid\n");
        return 1;
    }
    return 0;
}
