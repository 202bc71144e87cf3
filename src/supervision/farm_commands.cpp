// Asking the farm programs to stop or restart by themselves: command files that the farm server
// picks up from the "autoload" folder of the farm, and the commander programs that reach a
// running server or client.
#include <cstdio>

#include "base/code_page.h"
#include "base/error_text.h"
#include "base/file_system.h"
#include "base/safe_file.h"
#include "base/text_list.h"
#include "base/time_text.h"
#include "config/derived_cfg.h"
#include "base/access_rights.h"
#include "supervision/service_host.h"
#include "supervision/command_file.h"
#include "supervision/watch_process.h"

namespace kx {

namespace {

// The server reads the files as text: every line ends in CR LF, written as such on every host.
constexpr char shutdownText[] = "ShutdownServer\r\n\r\n";
constexpr char restartText[] = "RestartServer\r\n\r\n";
constexpr int serverExitWaitSeconds = 5;
constexpr int pauseAfterShutdownMs = 100;

// The farm folder is three levels above the program: X:\farm\bin\win64\kxServer.exe => X:\farm\.
str500 commandFilePath(const str500& executable, const char* fileName, const char* threadName) {
    str500 path = folderOf(folderOf(folderOf(executable)));
    path.append("autoload");
    if (path.length < str500::capacity) path.append(pathSeparator());
    path.append(fileName);
    if (threadName) {
        path.append(threadName);
        path.append(".cmd");
    }
    return path;
}

_textList commanderArguments(const char* command, const kx::programCfg& block) {
    _textList arguments;
    arguments.append(command, false);
    arguments.append("-kxRoot", false);
    // Through the code page, as the program's own parameters: the root names a folder.
    arguments.append(systemWideOf(farmRoot(block).c_str()).view(), false);
    return arguments;
}

// Starts the commander of `kind` with `command`, "-kxRoot" and the farm root; a start that fails
// is logged with the system's text. `announce` is the debug line's text before the path.
void runCommander(_watchProcess& entry, const char* kind, const char* announce, const char* reason, const char* command) {
    str500 commander;
    entry.commanderPath(kind, commander);
    entry.service->logDebug(announce, commander.c_str());
    if (!entry.startProgram(reason, commander, commanderArguments(command, *entry.programCfg), true)) {
        str250 error = systemErrorText();
        entry.service->logError("Execute failed", commander.c_str(), error.c_str());
    }
}

} // namespace

void _watchProcess::shutdownProgram(const str500& reason) {
    if (!enabled) return;
    if (isServer) {
        service->logDebug("Shutting down kxServer");
        str500 path = commandFilePath(programCfg->Executable, "service_shutdown.cmd", nullptr);
        service->logInfo("Writing command file to shutdown server ", reason.c_str());
        str250 failure;
        if (!appendCommandFile(path, shutdownText, failure)) {
            service->logError("Shutting down kxServer via command file failed (trying kxServercommander next).  ", failure.c_str());
            runCommander(*this, "Server", "Executing ", "kxServercommander ShutdownServer", "-ShutdownServer");
        }
        // Whether the server went is the stop path's business; this only gives it the time.
        waitForExit(serverExitWaitSeconds);
    } else {
        service->logDebug("Shutting down kxClient");
        runCommander(*this, "Client", "Execute ", "kxClientcommander shutdown", "-shutdown");
    }
    sleepMs(pauseAfterShutdownMs);
}

void _watchProcess::sendRestartCommand(const str500& threadName) {
    if (!enabled) return;
    // The restart goes to the farm server whichever program this entry watches.
    str500 path = commandFilePath(programCfg->Executable, "service_restart_", threadName.c_str());
    service->logError("Write command file: ", path.c_str());
    str250 failure;
    if (appendCommandFile(path, restartText, failure)) return;

    service->logError("Restarting kxServer via command file failed (trying kxServercommander next): ", failure.c_str());
    runCommander(*this, "Server", "Execute ", "kxServercommander RestartServer", "-RestartServer");
}

void _watchProcess::removeRestartCommand(const str500& threadName) {
    str500 path = commandFilePath(programCfg->Executable, "service_restart_", threadName.c_str());
    str250 reason;
    if (!deleteSafe(path.c_str(), reason) && isRefusal(reason)) service->logError("Command file left alone: ", path.c_str(), reason.c_str());
}

} // namespace kx
