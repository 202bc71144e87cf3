#include "localcache/local_exe_cache.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/code_page.h"
#include "base/console.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/folder_lister.h"
#include "base/text_list.h"
#include "base/time_text.h"
#include "base/access_rights.h"
#include "localcache/cache_rules.h"
#include "localcache/copy_engine.h"

namespace kx {

namespace {

cacheFolderRightsCall rightsCall = nullptr;

bool folderRights(const char* path) { return rightsCall ? rightsCall(path) : setFolderRightsAll(path); }

template <typename T> str500 joined(const str500& a, const T& b) {
    str500 r = a;
    r.append(b);
    return r;
}

// What the listing of a cache folder said about each file, found by name with ASCII case
// ignored, as the copy calls find the file. Two entries that differ only in case (possible on
// some file systems) answer nothing, so that neither is taken for the other. The synchronised
// folders also note which local files a source file claimed; the rest left the share. Every
// look-up is a search in the sorted keys, so a folder costs n log n, not n * n.
class listedFiles {
public:
    void add(const wstr500& name, const _folderLister::listedFacts& facts) {
        items.push_back({keyOf(name), std::u16string(name.c_str(), static_cast<std::size_t>(name.length)), facts,
                         static_cast<int>(items.size()), false});
    }
    // Equal keys keep their listing order, so a claim takes the first such name listed.
    void seal() {
        std::stable_sort(items.begin(), items.end(), [](const item& a, const item& b) { return a.key < b.key; });
    }
    _folderLister::listedFacts find(const wstr500& name) const {
        std::u16string key = keyOf(name);
        auto at = first(key);
        if (at == items.end() || at->key != key) return {};
        if (std::next(at) != items.end() && std::next(at)->key == key) return {};
        return at->facts;
    }
    // Marks the first local file listed under `name` (ASCII case ignored) that no source file
    // has claimed yet.
    void claim(const wstr500& name) {
        std::u16string key = keyOf(name);
        for (auto at = first(key); at != items.end() && at->key == key; ++at) {
            if (at->claimed) continue;
            at->claimed = true;
            return;
        }
    }
    // The names no source file claimed, in listing order.
    std::vector<std::u16string> unclaimed() const {
        std::vector<const item*> left;
        for (const item& it : items)
            if (!it.claimed) left.push_back(&it);
        std::sort(left.begin(), left.end(), [](const item* a, const item* b) { return a->order < b->order; });
        std::vector<std::u16string> names;
        names.reserve(left.size());
        for (const item* it : left) names.push_back(it->name);
        return names;
    }

private:
    struct item {
        std::u16string key;
        std::u16string name;
        _folderLister::listedFacts facts;
        int order;
        bool claimed;
    };
    static std::u16string keyOf(const wstr500& name) {
        std::u16string key(name.c_str(), static_cast<std::size_t>(name.length));
        for (char16_t& c : key)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        return key;
    }
    std::vector<item>::iterator first(const std::u16string& key) {
        return std::lower_bound(items.begin(), items.end(), key, [](const item& a, const std::u16string& k) { return a.key < k; });
    }
    std::vector<item>::const_iterator first(const std::u16string& key) const {
        return std::lower_bound(items.begin(), items.end(), key, [](const item& a, const std::u16string& k) { return a.key < k; });
    }
    std::vector<item> items;
};

// The names of a collected share listing that differ from another one only in ASCII case: every
// one of such a group but the smallest by its characters' codes, which alone is copied, so that
// the cache holds one stable file whatever order the share lists them in.
class caseTwins {
public:
    explicit caseTwins(const _folderLister& lister) : twin(static_cast<std::size_t>(lister.collectedCount()), false) {
        int n = lister.collectedCount();
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
        auto codesBefore = [](const wstr500& a, const wstr500& b) {
            return std::lexicographical_compare(a.c_str(), a.c_str() + a.length, b.c_str(), b.c_str() + b.length);
        };
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const wstr500& x = lister.collectedName(a);
            const wstr500& y = lister.collectedName(b);
            int c = compareNoCase(x, y);
            return c != 0 ? c < 0 : codesBefore(x, y);
        });
        for (std::size_t i = 1; i < order.size(); ++i)
            if (equalsNoCase(lister.collectedName(order[i]), lister.collectedName(order[i - 1])))
                twin[static_cast<std::size_t>(order[i])] = true;
    }
    bool skipped(int index) const { return index >= 0 && static_cast<std::size_t>(index) < twin.size() && twin[static_cast<std::size_t>(index)]; }

private:
    std::vector<bool> twin;
};

// Lists the files of a cache folder with their facts. A folder that cannot be listed gives no
// facts, and every file of it is then looked at by the copy engine.
listedFiles listLocal(const str500& folder, std::initializer_list<const char*> suffixes) {
    listedFiles files;
    _folderLister lister;
    for (const char* suffix : suffixes) lister.addSuffix(suffix);
    lister.start(folder.view());
    if (lister.result() == _folderLister::outcome::failed) return files;
    // Collected first: the outcome above is already the whole listing's.
    while (lister.next()) files.add(lister.currentName(), lister.listed());
    files.seal();
    return files;
}

// One call of localExeCache_copy: the paths it works between and what it reports through.
struct cacheRun {
    str500 sourcePath;
    str500 localFolder;
    str100 exeName;
    str1000* infoText;
    str1000* errorText;
    bool verbose;
    bool fastCopy;
    bool printDetails;
    int64_t now = 0;

    // Copies sourceRoot + subFolder + fileName to localFolder + subFolder + fileName when needed.
    // `refused` (when given) tells a source that is a link or no plain file, never copied.
    bool copyFrom(const str500& sourceRoot, const str500& subFolder, const str500& fileName, bool* refused = nullptr) const {
        return copyCacheFile(sourceRoot, localFolder, subFolder, fileName, infoText, errorText, verbose, fastCopy, printDetails, refused);
    }
    bool copy(const str500& subFolder, const str500& fileName, bool* refused = nullptr) const {
        return copyFrom(sourcePath, subFolder, fileName, refused);
    }
    // Copies one listed share file; only a failure of the copy itself fails the step: a source
    // refused as a link or no plain file is one file skipped, and the rest goes on.
    bool copyListed(const str500& sourceRoot, const str500& subFolder, const str500& fileName) const {
        bool refused = false;
        return copyFrom(sourceRoot, subFolder, fileName, &refused) || refused;
    }

    // Lines about single share files skipped in the current step (a folder walked): the first
    // `skipLinesPerStep` are written, the rest counted in one line at the step's end, so that no
    // share, however many odd names it holds, floods the logs.
    static constexpr int skipLinesPerStep = 20;
    mutable int skippedInStep = 0;
    void skip(const char* message, const str500& path) const {
        if (++skippedInStep > skipLinesPerStep) return;
        error(message, path);
        if (verbose) consolePrint("%s%s\n", message, path.c_str());
    }
    void endStep() const {
        int more = skippedInStep - skipLinesPerStep;
        skippedInStep = 0;
        if (more <= 0) return;
        str500 count;
        count.appendNumber(more);
        error("... and ", count, " more");
        if (verbose) consolePrint("... and %d more\n", more);
    }

    // Appends `message` + `path` + `tail` + a line feed to the error text, as far as it has room.
    // With a copy report installed the line goes there, whole, instead.
    void error(const char* message, const str500& path, const char* tail = nullptr) const {
        if (copyReport* report = theCopyReport()) {
            copyText line(message);
            line.append(path);
            line.append(tail);
            line.append('\n');
            report->copyLines(true, line);
            return;
        }
        if (!errorText) return;
        errorText->append(message);
        errorText->append(path);
        errorText->append(tail);
        errorText->append('\n');
    }
    // A listed name in the narrow form the copy and delete calls take, or false when that form
    // would name another file than the listed one: a character the code page lacks (a plain
    // narrowing turns U+012E into "." and U+015C into "\"), a separator, a name the system
    // shortens. The name is then reported once, escaped, and left alone.
    // So is a device name, a character no Windows folder can hold, and a name whose path, on
    // either side (`longestFolder`: the longer of the two folders it is joined to), would not fit.
    bool nameOf(const str500& folder, const wstr500& name, str500& narrow, int longestFolder) const {
        if (systemNarrow(name.view(), narrow) && cacheNameAllowed(narrow.view()) && cachePathFits(longestFolder, narrow.length))
            return true;
        skip("Unsafe file name skipped! ", shown(folder, name));
        return false;
    }
    // A listed name as the lines show it: printable ASCII as it is, every other character as
    // \uXXXX, so that no name can end or forge a log line.
    static str500 shown(const str500& folder, const wstr500& name) {
        str500 shown = folder;
        for (int i = 0; i < name.length; ++i) {
            char16_t c = name[i];
            if (c >= 0x20 && c < 0x7F && c != u'\\') {
                shown.append(static_cast<char>(c));
                continue;
            }
            static const char digits[] = "0123456789ABCDEF";
            shown.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) shown.append(digits[(c >> shift) & 0xF]);
        }
        return shown;
    }
    // Whether a listed share file may be taken: a name the cache can hold, no link (the listing
    // shows a link; the copy engine checks again on the file it opens), and the one kept of
    // names that differ only in case. Each refusal is a line of the step.
    bool shareFile(const _folderLister& lister, const str500& folder, const caseTwins& twins, str500& narrow, int longestFolder) const {
        const wstr500& name = lister.currentName();
        if (!nameOf(folder, name, narrow, longestFolder)) return false;
        if (lister.listed().attributes & _folderLister::listedLink) {
            skip("Link on the farm share skipped! ", shown(folder, name));
            return false;
        }
        if (twins.skipped(lister.currentIndex())) {
            skip("File name differing only in case skipped! ", shown(folder, name));
            return false;
        }
        return true;
    }
    // A folder on the share that the cache reads below the program folder or the farm root
    // (`path` without its trailing separator): a link there is skipped with its contents.
    bool shareFolderIsLink(const str500& path) const {
        if (entryKindOf(path) != entryKind::link) return false;
        skip("Link on the farm share skipped! ", path);
        return true;
    }
    // The cache is written and cleaned as the local system account: a link anywhere in it (the
    // cache root included) could send those writes and deletions elsewhere, so none is followed.
    // The test is made on the entry itself, never through it.
    bool linkFree(const str500& folder) const {
        if (entryKindOf(folder) != entryKind::link) return true;
        error("Link in the local cache refused! ", folder);
        if (verbose) consolePrint("Link in the local cache refused! %s\n", folder.c_str());
        return false;
    }
    // Reports a listing that failed (not one of a missing folder).
    bool listed(const _folderLister& lister, const str500& folder) const {
        if (lister.result() != _folderLister::outcome::failed) return true;
        str300 tail(" ");
        tail.append(systemErrorText(lister.errorCode()));
        error("Unable to list folder! ", folder, tail.c_str());
        if (verbose) consolePrint("Unable to list folder! %s%s\n", folder.c_str(), tail.c_str());
        return false;
    }
    // An unchanged file is known from the listings of both sides alone, which cost one request
    // per folder where opening each copy costs one per file (on a share, a network round trip
    // each). Whatever the listings leave open goes to the copy engine, which opens both sides.
    bool currentByListings(const _folderLister& source, const listedFiles& local) const {
        return currentByListing(source.listed(), local.find(source.currentName()), now);
    }
    void printPaths(const str500& exeWithPath) const {
        if (verbose)
            consolePrint("localExeCache_copy\nexeWithPath %s\nlocalFolder %s\nsourcePath %s\n", exeWithPath.c_str(), localFolder.c_str(),
                         sourcePath.c_str());
    }
};

bool sourceFolderReachable(const cacheRun& run, int networkWaitSeconds) {
    if (folderExists(run.sourcePath)) return true;
    if (networkWaitSeconds != 0) {
        // A stop ends the wait; the folder is looked at once more either way.
        pauseUnlessStopped(networkWaitSeconds > 0 ? static_cast<uint32_t>(networkWaitSeconds) * 1000u : 0u);
        if (folderExists(run.sourcePath)) return true;
    }
    run.error("KX network folder not found! ", run.sourcePath);
    if (run.verbose) consolePrint("KX network folder not found! %s\n", run.sourcePath.c_str());
    return false;
}

bool localFolderReady(const cacheRun& run) {
    if (!run.linkFree(run.localFolder)) return false;
    createFolderRecursive(run.localFolder);
    if (folderExists(run.localFolder)) return run.linkFree(run.localFolder);
    run.error("KX local cache folder not found! ", run.localFolder);
    if (run.verbose) consolePrint("KX local cache folder not found! %s\n", run.localFolder.c_str());
    return false;
}

// One folder walk of the copy: its skip lines are counted from its start and summed up at its
// end, however it ends.
class stepLines {
public:
    explicit stepLines(const cacheRun& run) : run(run) { run.skippedInStep = 0; }
    ~stepLines() { run.endStep(); }
    stepLines(const stepLines&) = delete;
    stepLines& operator=(const stepLines&) = delete;

private:
    const cacheRun& run;
};

bool copyLibraries(const cacheRun& run, const programRules& rules) {
    if (run.verbose) consolePrint("libSourcePath  %s\nDestFolderAdd %s\n", run.sourcePath.c_str(), "");
    stepLines step(run);
    _folderLister lister;
    lister.addSuffix(".dll");
    lister.addSuffix(".manifest");
    lister.start(run.sourcePath.view());
    if (!run.listed(lister, run.sourcePath)) return false;
    listedFiles local = listLocal(run.localFolder, {".dll", ".manifest"});
    caseTwins twins(lister);
    const int longestFolder = std::max<int>(run.sourcePath.length, run.localFolder.length);
    while (lister.next()) {
        str500 narrow;
        if (!libraryWanted(lister.currentName(), rules) || !run.shareFile(lister, run.sourcePath, twins, narrow, longestFolder)) continue;
        if (run.currentByListings(lister, local)) continue;
        if (!run.copyListed(run.sourcePath, str500(), narrow)) return false;
    }
    return true;
}

bool copyCommander(const cacheRun& run) {
    if (startsWithNoCase(run.exeName, "kxClient")) return run.copy(str500(), "kxClientcommander.exe");
    if (startsWithNoCase(run.exeName, "kxServer")) return run.copy(str500(), "kxServercommander.exe");
    return true;
}

bool copyPlatforms(const cacheRun& run) {
    const str500 subFolder("platforms/");
    if (run.verbose) consolePrint("libSourcePath  %s\nDestFolderAdd %s\n", joined(run.sourcePath, subFolder).c_str(), subFolder.c_str());
    str500 folder = joined(run.localFolder, "platforms");
    if (!createFolderRecursive(folder)) {
        run.error("Unable to create directory! ", folder);
        if (run.verbose) consolePrint("Unable to create directory! %s \n", folder.c_str());
        return false;
    }
    if (!run.linkFree(folder)) return false;
    if (!folderRights(folder.c_str())) {
        str250 reason = systemErrorText();
        str300 tail("! ");
        tail.append(reason);
        run.error("Unable to set access rights for folder ", folder, tail.c_str());
        if (run.verbose) consolePrint("Unable to set access rights for folder! %s %s\n", folder.c_str(), reason.c_str());
        return false;
    }
    // A missing source folder copies nothing; one that cannot be read fails; a link is skipped.
    stepLines step(run);
    if (run.shareFolderIsLink(joined(run.sourcePath, "platforms"))) return true;
    str500 source = joined(run.sourcePath, subFolder);
    _folderLister lister;
    lister.start(source.view());
    if (!run.listed(lister, source)) return false;
    listedFiles local = listLocal(folder, {});
    caseTwins twins(lister);
    const int longestFolder = std::max<int>(source.length, run.localFolder.length + subFolder.length);
    while (lister.next()) {
        str500 narrow;
        if (!run.shareFile(lister, source, twins, narrow, longestFolder) || run.currentByListings(lister, local)) continue;
        if (!run.copyListed(run.sourcePath, subFolder, narrow)) return false;
    }
    return true;
}

// A macOS bundle: the executable lies in <name>.app/Contents/MacOS/ below the program folder.
bool copyBundle(const cacheRun& run) {
    const str100& name = run.exeName;
    str500 contents = joined(str500(name), ".app/Contents/");
    for (const char* file : {"Info.plist", "PkgInfo"})
        if (!run.copy(contents, file)) return false;
    str500 signature = joined(contents, "_CodeSignature/");
    for (const char* file : {"CodeDirectory", "CodeRequirements", "CodeRequirements-1", "CodeResources", "CodeSignature"})
        if (!run.copy(signature, file)) return false;
    str500 resources = joined(contents, "Resources/");
    for (const char* file : {"empty.lproj", "qt.conf"})
        if (!run.copy(resources, file)) return false;
    str500 icons = joined(str500(name), ".icns");
    if (fileInfo(joined(joined(run.sourcePath, resources), icons), nullptr, nullptr) && !run.copy(resources, icons))
        return false;
    str500 macOS = joined(contents, "MacOS/");
    if (fileInfo(joined(joined(run.sourcePath, macOS), "startlocal.sh"), nullptr, nullptr) && !run.copy(macOS, "startlocal.sh"))
        return false;
    return run.copy(macOS, name.c_str());
}

enum class syncFilter { image, config };

// `path` without its trailing separator, as a link is asked about.
str500 withoutSeparator(const str500& path) {
    str500 entry = path;
    if (entry.length > 3 && (entry[entry.length - 1] == '\\' || entry[entry.length - 1] == '/')) entry.setLength(entry.length - 1);
    return entry;
}

// Refreshes localFolder + subFolder from sourceRoot + subFolder and deletes the local files whose
// namesake left the share. A local file whose namesake is filtered out is neither refreshed nor
// deleted. Only a complete picture of both sides deletes anything: a source folder that cannot
// be read fails the step, a local one that cannot be read keeps every local file. A source
// folder that is not there at all is a share without such files, so their local copies go. A
// source folder that is a link is skipped whole: nothing is read through it, and nothing deleted
// for it. The caller checks the shared folder above it the same way.
bool synchronise(const cacheRun& run, const str500& sourceRoot, const str500& subFolder, syncFilter filter) {
    stepLines step(run);
    str500 localSub = joined(run.localFolder, subFolder);
    if (!run.linkFree(localSub)) return false;
    str500 sourceSub = joined(sourceRoot, subFolder);
    if (run.shareFolderIsLink(withoutSeparator(sourceSub))) return true;
    listedFiles localFiles;
    bool localComplete;
    {
        _folderLister local;
        local.start(localSub.view());
        localComplete = run.listed(local, localSub);
        while (localComplete && local.next()) localFiles.add(local.currentName(), local.listed());
        localFiles.seal();
    }
    _folderLister source;
    source.start(sourceSub.view());
    if (!run.listed(source, sourceSub)) return false;
    caseTwins twins(source);
    const int longestFolder = std::max<int>(sourceSub.length, localSub.length);
    while (source.next()) {
        const wstr500& name = source.currentName();
        localFiles.claim(name);
        bool wanted = filter == syncFilter::image ? imageFileWanted(name) : configFileWanted(name);
        str500 narrow;
        if (!wanted || !run.shareFile(source, sourceSub, twins, narrow, longestFolder) || run.currentByListings(source, localFiles))
            continue;
        if (!run.copyListed(sourceRoot, subFolder, narrow)) return false;
    }
    if (!localComplete) return true;
    for (const std::u16string& left : localFiles.unclaimed()) {
        wstr500 name;
        name.appendBytes(left.data(), left.size());
        str500 narrow;
        if (!run.nameOf(localSub, name, narrow, localSub.length)) continue;
        if (filter == syncFilter::config && run.printDetails) consolePrint("Deleting old file %s\n", narrow.c_str());
        deleteFileNoLink(joined(localSub, narrow));
    }
    return true;
}

bool syncImages(const cacheRun& run, const str500& exeWithPath) {
    str500 pluginFolder = folderOf(folderOf(run.sourcePath));
    bool sixtyFour = findNoCase(exeWithPath, "win64") >= 0 || findNoCase(exeWithPath, "lx64") >= 0 || findNoCase(exeWithPath, "mac64") >= 0;
    pluginFolder.append(sixtyFour ? "plugins64" : "plugins");
    pluginFolder.append('\\');
    {
        stepLines step(run);
        if (run.shareFolderIsLink(withoutSeparator(pluginFolder))) return true;
    }
    return synchronise(run, pluginFolder, str500("image\\"), syncFilter::image);
}

bool syncRenderConfig(const cacheRun& run) {
    str500 configRoot = folderOf(folderOf(run.sourcePath));
    replaceAllNoCase(configRoot, "_debug", "_release");
    configRoot.append("render_apps\\");
    {
        stepLines step(run);
        if (run.shareFolderIsLink(withoutSeparator(configRoot))) return true;
    }
    // The shared folder is synchronised even when the share lacks it (its local files then go);
    // the in-house folder is made locally only when the share has one.
    struct {
        const char* name;
        bool optional;
    } folders[] = {{"_config\\", false}, {"_config_inhouse\\", true}};
    for (auto& folder : folders) {
        str500 subFolder(folder.name);
        str500 source = joined(configRoot, subFolder);
        if (run.verbose) consolePrint("pluginSubPath  %s\nDestFolderAdd %s\n", source.c_str(), subFolder.c_str());
        if (folder.optional && folderExists(source)) createFolderRecursive(joined(run.localFolder, subFolder));
        if (!synchronise(run, configRoot, subFolder, syncFilter::config)) return false;
    }
    return true;
}

bool copyProgram(const cacheRun& run, const str500& exeWithPath, bool bundle) {
    programRules rules = programRulesOf(run.exeName);
    if (!copyLibraries(run, rules)) return false;
    if (run.verbose) {
        consolePrint("\n");
        consolePrint("sourcePath %s\nlocalFolder %s\n", run.sourcePath.c_str(), run.localFolder.c_str());
    }
    if (!copyCommander(run) || !copyPlatforms(run)) return false;
    // The executable is always looked at on both sides, whatever a listing would say: a stale
    // listing must never keep the program itself from being refreshed.
    if (!(bundle ? copyBundle(run) : run.copy(str500(), run.exeName.c_str()))) return false;
    if (rules.syncImages && !syncImages(run, exeWithPath)) return false;
    if (rules.syncRenderConfig && !syncRenderConfig(run)) return false;
    return true;
}

} // namespace

void setCacheFolderRightsCall(cacheFolderRightsCall call) { rightsCall = call; }

str500 localExeCache_copy(const str500& exeWithPath, const str500& localFolder, str1000* infoText, str1000* errorText, bool verbose,
                          bool fastCopy, int networkWaitSeconds, bool printDetails) {
    if (infoText) infoText->clear();
    if (errorText) errorText->clear();
    cacheRun run{folderOf(exeWithPath), localFolder, str100(), infoText, errorText, verbose, fastCopy, printDetails, theClock().wallSeconds()};
    run.printPaths(exeWithPath);
    bool bundle = findNoCase(run.sourcePath, ".app/") >= 0;
    if (bundle) {
        run.sourcePath = folderOf(folderOf(folderOf(exeWithPath)));
        run.printPaths(exeWithPath);
    }
    run.exeName = fileNameOf(exeWithPath);

    if (!sourceFolderReachable(run, networkWaitSeconds) || !localFolderReady(run)) return exeWithPath;
    if (!copyProgram(run, exeWithPath, bundle)) return exeWithPath;
    return joined(localFolder, run.exeName);
}

} // namespace kx
