/*
 * Starts programs under the service's account through one replaceable launcher, using the Linux
 * argument-vector path or the Windows command-line path, and turns configured settings into start
 * arguments. theLauncher hands out a test-installed launcher when one is set and the platform's
 * otherwise, so launchProcess never touches the platform directly. On Windows, launchPathFits and
 * launchProcess add the same ".exe" and quoting, so the length that is checked matches the one
 * that is started. Every successful start pauses briefly before returning its id.
 */
#include "supervision/launch.h"

#include "base/clock.h"
#include "base/code_page.h"
#include "base/platform_rules.h"
#include "supervision/command_line.h"

namespace kx {

namespace {
// Null until setLauncher installs one; setLauncher(nullptr) brings back the platform launcher.
processLauncher* installed = nullptr;
// A started program gets a moment before the caller goes on (and, for a commander, possibly
// starts the next one).
constexpr uint32_t pauseAfterLaunchMs = 50;
} // namespace

processLauncher& theLauncher() { return installed ? *installed : platformLauncher(); }

void setLauncher(processLauncher* launcher) { installed = launcher; }

namespace {
bool hasKnownExtension(const wstr500& path) {
    return endsWithNoCase(path, ".exe") || endsWithNoCase(path, ".bat") || endsWithNoCase(path, ".com");
}
} // namespace

bool launchPathFits(textView<char16_t> application) {
    // A longer path would be cut by the copy below, so it is refused before copying.
    if (application.length > static_cast<std::size_t>(wstr500::capacity)) return false;
    wstr500 path;
    path.append(application);
    // Example: "C:\My Tools\run" has 15 characters, plus 4 for ".exe" and 2 for the quotes makes
    // 21, which is then checked against launchPathCapacity.
    int length = path.length;
    // A Linux program is started by its argument vector: nothing is added to its path.
    if (!linuxRules()) {
        if (!hasKnownExtension(path)) length += 4;
        bool blank = false;
        for (int i = 0; i < path.length && !blank; ++i) blank = path.characters[i] == u' ';
        if (blank && !startsWithChar(path, '"') && !endsWithChar(path, '"')) length += 2;
    }
    return length <= launchPathCapacity;
}

int64_t launchProcess(const wstr250& application, const _textList& arguments, const programStart* linuxStart) {
    if (application.isEmpty()) return -1;
    if (linuxRules()) {
        // The caller's start settings, such as the umask, are kept, but the program and arguments
        // are replaced and the user is cleared, so the program runs under the daemon's own
        // account.
        programStart start;
        if (linuxStart) start = *linuxStart;
        start.program = narrowOf<500>(application);
        start.arguments = arguments;
        start.user.clear();
        str250 reason;
        int64_t pid = theLauncher().startLinuxProgram(start, reason);
        if (pid < 0) return -1;
        theClock().sleep(pauseAfterLaunchMs);
        return pid;
    }
    // Checked before ".exe" is added, so a cut wstr250 never names a different program.
    if (!launchPathFits(application.view())) return -1;
    wstr250 program = application;
    if (!hasKnownExtension(wstr500(application))) program.append(".exe");
    launchRequest request;
    request.commandLine = buildCommandLine(program, arguments);
    request.creationFlags = launchCreationFlags;
    request.startupSize = launchStartupSize;
    request.x = request.y = request.xSize = request.ySize = launchDefaultPlace;
    request.startupFlags = 0;
    request.serviceStandardInput = true;
    int64_t pid = theLauncher().createProcess(request);
    if (pid < 0) return -1;
    theClock().sleep(pauseAfterLaunchMs);
    return pid;
}

bool umaskFromDigits(uint32_t configured, uint32_t& bits) {
    bits = 0;
    // Example: 755 gives the digits 5, 5 and 7, shifted by 0, 3 and 6, which makes octal 0755
    // (493). A value of 0 gives a mask of 0 and true.
    if (configured > 777) return false;
    uint32_t shift = 0;
    for (uint32_t rest = configured; rest > 0; rest /= 10, shift += 3) {
        uint32_t digit = rest % 10;
        if (digit > 7) return false;
        bits |= digit << shift;
    }
    return true;
}

_textList defaultArguments(const programCfg& block) {
    _textList arguments;
    constexpr uint32_t places = sizeof(block.params) / sizeof(block.params[0]);
    // A paramCount larger than the array is capped, so reading never goes past params.
    uint32_t count = block.paramCount < places ? block.paramCount : places;
    for (uint32_t i = 0; i < count; ++i) {
        const paramPair& pair = block.params[i];
        // Through the code page: the configuration is narrow text, the program reads wide.
        if (pair.name.isNotEmpty()) arguments.append(systemWideOf(pair.name.c_str()).view());
        if (pair.value.isNotEmpty()) arguments.append(systemWideOf(pair.value.c_str()).view());
    }
    return arguments;
}

} // namespace kx
