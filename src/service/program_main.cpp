#include "service/program_main.h"

#include <memory>
#include <string>

#include "base/console.h"
#include "base/file_system.h"
#include "base/fixed_string.h"
#include "base/version.h"
#include "config/autostart_cfg.h"
#include "service/autostart_service.h"
#include "install/daemon_install.h"
#include "service/local_data_folders.h"
#include "audit/broad_write.h"

namespace kx {

namespace {

const char* const dashes = "----------------------------------------------------------------\n";

bool isOneOf(const char* flag, std::initializer_list<const char*> spellings) {
    for (const char* s : spellings)
        if (equalsNoCase(flag, s)) return true;
    return false;
}

void printHelp() {
    consolePrint("\n");
    consolePrint("Commandline arguments:\n");
    consolePrint(" [No parameter]:  service/daemon start  \n");
    consolePrint(" -install:   register this executable as service/daemon \n");
    consolePrint(" -uninstall:  de-register this executable as service/daemon \n");
    consolePrint("     \n");
    consolePrint("Linux Only, after daemon installaton: \n");
    consolePrint("  systemctl start kxAutostartservice.service:     start daemon\n");
    consolePrint("  systemctl stop  kxAutostartservice.service:     stop daemon,kxClient and kxServer\n");
    consolePrint("  systemctl status kxAutostartservice.service:    check/find if daemon is running\n");
    consolePrint("\n");
}

void startTestMode(_kxAutostartservice& service) {
    consolePrint("Starting test...\n");
    service.consoleMode = true;
    service.notAsService = true;
    service.cfg.writeLogFile = true;
}

// What the administrator should know before the service runs: the findings of the
// configuration check on the file beside it, then who else may write its folder or that file. The
// service is installed whatever they say: the file may be completed later.
void printServiceFileChecks(const _kxAutostartservice& service) {
    std::string report = configCheckText(service.cfgFile.c_str());
    if (!report.empty()) consolePrint("%s", report.c_str());
    // The login user's own entry is expected (the render client writes the reinstall marker
    // beside the service); a file that cannot be read names none.
    auto cfg = std::make_unique<_autostartCfg>();
    str250 reason;
    readConfigFile(*cfg, service.cfgFile, reason);
    for (const std::string& warning :
         serviceFilesWarnings(service.exeFolder.c_str(), service.cfgFile.c_str(), cfg->loginDomain.c_str(), cfg->loginUser.c_str(),
                              folderOf(service.logFile.c_str()).c_str(), farmDataFolders(*cfg)))
        consolePrint("%s\n", warning.c_str());
    resetCfg(*cfg);
}

} // namespace

int programMain(int argc, char** argv) {
    consolePrint("%s", dashes);
    consolePrint("kxAutostartservice ");
    consolePrint("%s", versionText);
    consolePrint("\n");
    consolePrint("Nimbar render farm start-up service. Run with --help for the command line.\n");
    consolePrint("%s", dashes);

    if (argc > 1 && equalsNoCase(argv[1], "--help")) {
        printHelp();
        return 0;
    }

    _kxAutostartservice* service = newServiceObject();
    if (!service) return 1;
    // systemd hands standard error to the journal; a Windows service's reaches no one.
    if (argc <= 1) service->journalLines = theServiceManagerKind() == serviceManagerKind::systemd;
    service->resolveStartupPaths(argc, argv);

    int exitCode = 0;
    if (argc <= 1) {
        service->runAsService();
        // systemd learns of a run that could not supervise from the exit status, on which its
        // restart policy acts; the Windows service manager from the exit code the service reported.
        if (theServiceManagerKind() == serviceManagerKind::systemd && service->failure != runFailureNone) exitCode = 1;
    } else if (equalsNoCase(argv[1], "-test")) {
        startTestMode(*service);
        service->loopExecute();
        service->serviceShutdown();
        // A configuration that cannot be used is a failed test, not a finished one.
        if (service->failure != runFailureNone) exitCode = 1;
    } else if (equalsNoCase(argv[1], "-testonce")) {
        startTestMode(*service);
        if (service->init()) {
            consolePrint("init done\n");
            if (service->executeFirstGlobal()) consolePrint("test once done\n");
        } else {
            exitCode = 1;
        }
    } else if (isOneOf(argv[1], {"-install", "/install", "install", "/I", "-I"})) {
        consolePrint("Installing kxAutostartservice.. \n");
        printServiceFileChecks(*service);
        if (!service->installService()) {
            deleteServiceObject(service);
            return 1;
        }
    } else if (isOneOf(argv[1], {"-uninstall", "/uninstall", "uninstall", "/U", "-U", "remove", "-remove"})) {
        consolePrint("Uninstalling kxAutostartservice..\n");
        if (!service->uninstallService()) {
            deleteServiceObject(service);
            return 1;
        }
    } else {
        consolePrint("Unknown commandline flag: ");
        consolePrint("%s", argv[1]);
        consolePrint("\n");
        service->logError("Unknown commandline flag: ", argv[1], nullptr);
        exitCode = 2;
    }

    deleteServiceObject(service);
    consolePrint("\n");
    return exitCode;
}

} // namespace kx
