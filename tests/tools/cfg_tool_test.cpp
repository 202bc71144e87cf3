// kxcfg as its users run it: "encode" read back by the service's own reader, "check" on a file,
// "show" with what the service derives. The findings themselves are tested with the check
// (tests/config/cfg_check_test.cpp).
#include "tools/cfg_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/code_page.h"
#include "base/platform_rules.h"
#include "config/autostart_cfg.h"
#include "config/cfg_check.h"
#include "config/derived_cfg.h"
#include "supervision/command_line.h"
#include "supervision/launch.h"

#ifndef _WIN32
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "service_fixture.h"
#endif

namespace kx {
namespace {

// Built from KX_SOURCE_DIR rather than a relative path, because the test program's main has
// already moved into a temporary folder of its own before any test runs.
const char* const samplePath = KX_SOURCE_DIR "/examples/kxAutostartservice.cfg";
// The plain password typed at the scripted prompt; the tests check that it never appears in
// anything the tool prints.
const char* const password = "Render#Farm7";
const char* const path = "C:\\Farm\\bin\\win64\\kxClient.exe";

// The scripted keyboard of the password prompt.
std::vector<std::string> typed;
// Tells the tool whether the prompt reads from a terminal; when true, "encode password" asks twice
// and compares the two answers. It is global, so a test that sets it resets it before it ends.
bool typedFromTerminal = false;
// Stands in for the password prompt: each call hands out and removes the front of typed. An empty
// queue returns false, which the tool treats as nothing on standard input. fromTerminal is set
// before the empty check, so even a failed read reports the terminal flag.
bool scriptedSecret(const char*, std::string& line, bool& fromTerminal) {
    fromTerminal = typedFromTerminal;
    if (typed.empty()) return false;
    line = typed.front();
    typed.erase(typed.begin());
    return true;
}

// Runs the tool as its users do. The program name "kxcfg" is put in front as argv[0], and the
// scripted prompt replaces the real one. args is taken by value, so the insert never changes the
// caller's vector.
int run(std::vector<const char*> args, cfgToolIo& io) {
    args.insert(args.begin(), "kxcfg");
    io.readSecret = scriptedSecret;
    return runCfgTool(static_cast<int>(args.size()), args.data(), io);
}

// Replaces the prompt queue with keys and expects exit 0 and output ending in a newline. It
// returns that output without the newline, which is the encoded value ready to paste after "key=".
std::string encoded(std::vector<const char*> args, std::vector<std::string> keys = {}) {
    typed = std::move(keys);
    cfgToolIo io;
    EXPECT_EQ(run(args, io), 0) << io.err;
    EXPECT_EQ(io.out.back(), '\n');
    return io.out.substr(0, io.out.size() - 1);
}

// ---- encode ------------------------------------------------------------------------------

TEST(CfgToolEncode, PrintsWhatTheServiceReaderDecodesBack) {
    // The password comes from the prompt, and the path comes from the command line.
    std::string pw = encoded({"encode", "password"}, {password});
    std::string exe = encoded({"encode", "path", path});
    // rfind(prefix, 0) == 0 tests "starts with". Both outputs carry the "kxCA" prefix, which the
    // refusal cases below show is how the service tells an encoded value from a plain one.
    ASSERT_EQ(pw.rfind("kxCA", 0), 0u);
    ASSERT_EQ(exe.rfind("kxCA", 0), 0u);
    EXPECT_EQ(pw.find(password), std::string::npos);

    // A minimal file that uses both encoded values. Executable without a number fills programs[0].
    std::string text = "loginUser=render\nloginPassword=" + pw + "\nExecutable=" + exe + "\n";
    auto cfg = std::make_unique<_autostartCfg>();
    str250 reason;
    // readConfigText returns false with its explanation in reason. Printing the reason makes a
    // failed read say why.
    ASSERT_TRUE(readConfigText(*cfg, text.data(), text.size(), reason)) << reason.c_str();
    str150 plain;
    // Decoding the password is a separate step from reading the file, so the round trip is only
    // complete once it returns the typed text.
    ASSERT_TRUE(plainLoginPassword(*cfg, plain));
    EXPECT_STREQ(plain.c_str(), password);
    EXPECT_STREQ(cfg->programs[0].Executable.c_str(), path);
}

TEST(CfgToolEncode, RefusesWhatTheServiceCouldNotReadBack) {
    // Each row holds the arguments, the lines queued at the prompt, and whether the tool must
    // succeed. The 90/91 pair marks the edge of loginPassword's capacity: 90 characters still
    // encode and 91 are refused.
    const std::tuple<std::vector<const char*>, std::vector<std::string>, bool> cases[] = {
        {{"encode", "password"}, {}, false},                             // nothing on standard input
        {{"encode", "password"}, {""}, false},                           // empty
        {{"encode", "password"}, {"kxCAsecret"}, false},                 // would read as encoded
        {{"encode", "password"}, {std::string(91, 'p')}, false},         // beyond loginPassword's capacity
        {{"encode", "password"}, {std::string(90, 'p')}, true},          // the longest that fits
        {{"encode", "path", ""}, {}, false},
        {{"encode", "path", "kxCAabc"}, {}, false},
        {{"encode", "path", "C:\\a\\b.exe", "extra"}, {}, false},
        {{"encode"}, {}, false},
    };
    // The queue and the terminal flag are reset for every row, so lines one row leaves unread
    // never reach the next row.
    for (const auto& [args, keys, ok] : cases) {
        typed = keys;
        typedFromTerminal = false;
        cfgToolIo io;
        int status = run(args, io);
        // A refusal is exit 2 with nothing on standard output and a message on standard error. A
        // success is 0 and prints the value.
        EXPECT_EQ(status, ok ? 0 : 2) << io.err;
        EXPECT_EQ(io.out.empty(), !ok);
        if (!ok) { EXPECT_FALSE(io.err.empty()); }
    }
}

// At a terminal, two different answers are refused (2) with nothing printed. Two equal answers
// give an encoded value. The flag is reset at the end, since the other tests read one line without
// asking twice.
TEST(CfgToolEncode, AtATerminalThePasswordIsTypedTwice) {
    typedFromTerminal = true;
    typed = {password, "other"};
    cfgToolIo io;
    EXPECT_EQ(run({"encode", "password"}, io), 2);
    EXPECT_TRUE(io.out.empty());
    typed = {password, password};
    cfgToolIo again;
    EXPECT_EQ(run({"encode", "password"}, again), 0);
    EXPECT_EQ(again.out.rfind("kxCA", 0), 0u);
    typedFromTerminal = false;
}

// ---- check -------------------------------------------------------------------------------

TEST(CfgToolCheck, UnknownLineQuotesOnlyAKeyShapedKey) {
    // Each row holds an unknown line and the report text wanted for it. The key is quoted only
    // when it looks like a key. A ':', a space, a '/', an escape sequence or more than 40
    // characters (41 'k's, against "my_Key_40" plus 31 'x's = 40) leave it unquoted. Every value
    // starts with "Se", and in "loginPassword:Se=cret99" a mistyped separator would otherwise pull
    // the secret into the quoted key.
    const std::tuple<std::string, std::string> cases[] = {
        {"loginPassword:Se=cret99", "t.cfg:2: warning: unknown key on line 2: the service ignores this line"},
        {"login Password=Se", "t.cfg:2: warning: unknown key on line 2: the service ignores this line"},
        {"pw/Se=x", "t.cfg:2: warning: unknown key on line 2: the service ignores this line"},
        {std::string(41, 'k') + "=Se", "t.cfg:2: warning: unknown key on line 2: the service ignores this line"},
        {"\x1b[2J=Se", "t.cfg:2: warning: unknown key on line 2: the service ignores this line"},
        {"my_Key_40" + std::string(31, 'x') + "=Se", "t.cfg:2: warning: unknown key \"my_Key_40" + std::string(31, 'x') + "\""},
        {"frobnicate2=Se", "t.cfg:2: warning: unknown key \"frobnicate2\": the service ignores this line"},
    };
    for (const auto& [line, wanted] : cases) {
        SCOPED_TRACE(line);
        std::string text = "# header\n" + line + "\n";
        std::string path = "check_unknown.cfg";
        { std::ofstream(path, std::ios::binary) << text; }
        cfgToolIo io;
        std::vector<const char*> args = {"kxcfg", "check", path.c_str()};
        // The tool read the file and found the line (no login user: the check fails).
        EXPECT_EQ(runCfgTool(static_cast<int>(args.size()), args.data(), io), 2);
        // The finding may land on either stream, so both are searched together.
        EXPECT_NE((io.out + io.err).find("unknown key"), std::string::npos) << io.out << io.err;
        // The check is also formatted under the fixed name "t.cfg", so the wanted text can be
        // compared word for word. The tool's own report is headed by the real path instead.
        std::string printed = formatReport(checkConfigText(text.data(), text.size()), "t.cfg");
        EXPECT_NE(printed.find(wanted), std::string::npos) << printed;
        // None of the three outputs may contain any part of the value, neither the "Se" every row
        // shares nor the "cret" of the first row.
        for (const std::string& out : {printed, io.out, io.err}) {
            EXPECT_EQ(out.find("Se"), std::string::npos) << out;
            EXPECT_EQ(out.find("cret"), std::string::npos) << out;
        }
        std::remove(path.c_str());
    }
}

// The example file that ships with the source must pass the check with exit 0 and the "no problems
// found" line.
TEST(CfgToolCheck, TheSampleConfigurationIsClean) {
    cfgToolIo io;
    EXPECT_EQ(run({"check", samplePath}, io), 0) << io.out;
    EXPECT_NE(io.out.find("no problems found"), std::string::npos);
}

// ---- show --------------------------------------------------------------------------------

std::string lineAfter(const std::string& text, const std::string& label) {
    // Returns the rest of the line after the first occurrence of label, with leading spaces
    // skipped, or "" when the label is absent. Example: "image name:   kxServer.exe\n" gives
    // "kxServer.exe". When no newline follows, find returns npos and substr reads to the end.
    std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    while (text[at] == ' ') ++at;
    return text.substr(at, text.find('\n', at) - at);
}

// Keeps only the low byte of each wide unit. That is enough for the command lines compared here,
// because every character in them is ASCII.
std::string narrow(const wstr1000& w) {
    std::string s;
    for (int i = 0; i < w.length; ++i) s += static_cast<char>(w[i]);
    return s;
}

// A password too long for the command line is sent empty: the check says so and "show" prints
// the value without a password to mask; one that fits is neither warned about nor shown bare.
TEST(CfgToolShow, APasswordThatDoesNotFitIsSentEmpty) {
    for (bool fits : {true, false}) {
        // 40 characters still fit loginPassword (90 do, as shown above), but they are too long for
        // the command line.
        const std::string plain = fits ? std::string(password) : std::string(40, 'p');
        const std::string text = "loginUser=render\nloginDomain=FARM\nloginPassword=" + encoded({"encode", "password"}, {plain}) +
                                 "\nExecutable2=debugC:\\Farm\\bin\\win64\\kxServer.exe\n";
        std::string report = formatReport(checkConfigText(text.data(), text.size()), "t.cfg");
        // The warning must appear exactly when the password does not fit.
        EXPECT_EQ(report.find("too long for the command line") == std::string::npos, fits) << report;
        std::string out;
        showConfigText(text.data(), text.size(), "C:\\kx\\", out);
        // When the password fits, show masks it. When it does not, the value after "FARM/render/"
        // is empty, so a space or the end of the line follows at once.
        EXPECT_EQ(out.find("-user FARM/render/********") != std::string::npos, fits) << out;
        EXPECT_EQ(out.find("-user FARM/render/ ") != std::string::npos || out.find("-user FARM/render/\n") != std::string::npos, !fits)
            << out;
    }
}

TEST(CfgToolShow, PrintsTheCommandLineWithTheUserValueMasked) {
    const std::string pw = encoded({"encode", "password"}, {password});
    const std::string exe = encoded({"encode", "path", "C:\\Farm\\bin\\win64\\kxServer.exe"});
    const std::string text = "loginUser=render\nloginDomain=FARM\nloginPassword=" + pw + "\nExecutable2=" + exe +
                             "\nLocalDataFolder2=C:\\data\\\nThreadToCheckPath2=C:\\tc\\\nThreadToCheck2=main\n"
                             "addParam2=-port;7000\n";
    std::string out;
    // "C:\kx\" is the service's folder. The local copies (lc64) and the commander paths below are
    // derived from it.
    ASSERT_EQ(showConfigText(text.data(), text.size(), "C:\\kx\\", out), 0);

    // The service's own view: the block derived, then applied by its entry.
    auto cfg = std::make_unique<_autostartCfg>();
    str250 reason;
    ASSERT_TRUE(readConfigText(*cfg, text.data(), text.size(), reason));
    // Derives program 2's parameter block (the one from Executable2) the way the service does, so
    // show can be compared with the service's own result.
    buildLaunchParams(cfg->programs[1], *cfg);
    paramPair* user = nullptr;
    // Looks for the "-user" parameter by name. The assertion below fails the test if the block has
    // none.
    for (uint32_t i = 0; i < cfg->programs[1].paramCount; ++i)
        if (cfg->programs[1].params[i].name == str500("-user")) user = &cfg->programs[1].params[i];
    ASSERT_NE(user, nullptr);
    // As the start fills it in.
    user->value = userLaunchValue(*cfg);
    // A win64 program starts from the local copy in "C:\kx\lc64\", so the expected command line is
    // built from that path with the program's default arguments.
    std::string line = narrow(buildCommandLine(wstr250(systemWideOf("C:\\kx\\lc64\\kxServer.exe")), defaultArguments(cfg->programs[1])));
    const std::string plainUser = user->value.c_str();
    // The password part is whatever follows "FARM/render/". It is 73 characters long, not the
    // typed text. That is why it is masked here, and why it is also among the secrets searched for
    // at the end.
    const std::string sentPassword = plainUser.substr(std::string("FARM/render/").size());
    ASSERT_EQ(sentPassword.size(), 73u);
    line.replace(line.find(sentPassword), sentPassword.size(), maskedPassword);

    // Show's command line must equal the service's own line, with only the sent password replaced
    // by the mask.
    EXPECT_EQ(lineAfter(out, "command line:"), line) << out;
    EXPECT_NE(out.find("-user FARM/render/********"), std::string::npos);
    EXPECT_EQ(lineAfter(out, "image name:"), "kxServer.exe");
    EXPECT_EQ(lineAfter(out, "farm server:"), "yes");
    EXPECT_EQ(lineAfter(out, "farm root:"), "C:\\Farm");
    EXPECT_EQ(lineAfter(out, "thread-check folder:"), "C:\\tc");
    EXPECT_EQ(lineAfter(out, "thread names:"), "main");
    EXPECT_EQ(lineAfter(out, "commander paths:"), "C:\\kx\\kxServercommander.exe");
    // Besides the service folder, the commander is also listed in the cache and beside the program
    // on the share.
    EXPECT_NE(out.find("C:\\kx\\lc64\\kxServercommander.exe"), std::string::npos);
    EXPECT_NE(out.find("C:\\Farm\\bin\\win64\\kxServercommander.exe"), std::string::npos);
    // Neither the typed password, its encoded form, nor the value sent may leak into show's
    // output.
    for (const std::string& secret : {std::string(password), pw, sentPassword})
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
}

TEST(CfgToolShow, StartsFromTheShareWithoutALocalCopy) {
    // Each row holds the config lines, where show says the program starts from, and the
    // application that must begin the command line. NoLocalCopy=1 and a root as short as "D:\a"
    // both keep the share path. Otherwise a win32 program runs from "C:\kx\lc32\".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Executable=debugC:\\Farm\\bin\\win32\\kxClient.exe\nNoLocalCopy=1\n", "the share (NoLocalCopy=1)", "C:\\Farm\\bin\\win32\\kxClient.exe"},
        {"Executable=debugD:\\a\\b.exe\n", "the share (the farm root is too short for a local copy)", "D:\\a\\b.exe"},
        {"Executable=debugC:\\Farm\\bin\\win32\\kxClient.exe\n", "the local copy in C:\\kx\\lc32\\", "C:\\kx\\lc32\\kxClient.exe"},
    };
    for (const auto& [lines, from, application] : cases) {
        // With changeUser=0 no "-user" argument is built, and the last check of each row relies on
        // that.
        std::string text = std::string("loginUser=u\nloginPassword=p\nchangeUser=0\n") + lines;
        std::string out;
        EXPECT_EQ(showConfigText(text.data(), text.size(), "C:\\kx\\", out), 0);
        EXPECT_EQ(lineAfter(out, "starts from:").rfind(from, 0), 0u) << out;
        EXPECT_EQ(lineAfter(out, "command line:").rfind(application, 0), 0u) << out;
        // Without a changed user, the command line must carry no "-user" argument at all.
        EXPECT_EQ(out.find("-user"), std::string::npos) << out;
    }
}

TEST(CfgToolShow, TheShareIsShownWithOnlyItsPasswordMasked) {
    // In the mount options, a doubled comma stays inside a value: "Top,,Secret7" is one password
    // and is masked whole, while "vers=3.0" survives. "pass=" is masked as well. Type 1 is shown
    // as nfs, and linuxKXMountExecute=0 as noexec.
    const std::string text = "loginUser=u\nloginPassword=p\nchangeUser=0\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n"
                             "linuxKXMountFileserverShare=//fileserver/kx\nlinuxKXMountType=1\nlinuxKXMountExecute=0\n"
                             "linuxKXMountFlags=username=render,password=Top,,Secret7,vers=3.0,pass=x2\n";
    std::string out;
    EXPECT_EQ(showConfigText(text.data(), text.size(), "C:\\kx\\", out), 0);
    EXPECT_NE(out.find("Farm share (Linux only"), std::string::npos) << out;
    EXPECT_EQ(lineAfter(out, "type:"), "nfs");
    EXPECT_EQ(lineAfter(out, "programs on it:"), "may not run (noexec)");
    EXPECT_EQ(lineAfter(out, "mount options:"), "username=render,password=********,vers=3.0,pass=********");
    EXPECT_EQ(out.find("Secret7"), std::string::npos) << out;
    EXPECT_EQ(out.find("x2"), std::string::npos) << out;

    std::string without;
    // Mount options without linuxKXMountFileserverShare give no share section at all.
    const std::string noShare = "loginUser=u\nloginPassword=p\nlinuxKXMountFlags=password=x\n";
    showConfigText(noShare.data(), noShare.size(), "C:\\kx\\", without);
    EXPECT_EQ(without.find("Farm share"), std::string::npos) << without;
}

// metricsFolder= is a key the check knows (no "unknown key"), wants as a full path, and show names
// the file the service writes there.
TEST(CfgToolShow, TheMetricsFolder) {
    const std::string base = "loginUser=u\nloginPassword=p\nchangeUser=0\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n";
    struct row {
        std::string line;
        bool warned;
        std::string shown;
    };
    // Each row holds a metricsFolder line, whether the check warns that it is not a full path, and
    // show's "written to:" line. An empty expected line skips the show check. A trailing backslash
    // on the UNC folder does not double the separator before the file name.
    const row rows[] = {
        {"", false, "nowhere (metricsFolder= is not set)"},
        {"metricsFolder=C:\\Program Files\\windows_exporter\\textfile_inputs\n", false,
         "C:\\Program Files\\windows_exporter\\textfile_inputs\\kxautostartservice.prom (Prometheus text format, after every cycle)"},
        {"metricsFolder=\\\\server\\metrics\\\n", false, "\\\\server\\metrics\\kxautostartservice.prom (Prometheus text format, after every cycle)"},
        {"metricsFolder=/var/lib/prometheus/node-exporter\n", false, ""},
        {"metricsFolder=metrics\n", true, ""},
    };
    for (const row& r : rows) {
        std::string text = base + r.line;
        cfgCheckReport report = checkConfigText(text.data(), text.size());
        std::string all = formatReport(report, "x.cfg");
        // Whatever its value, metricsFolder is a known key to the check.
        EXPECT_EQ(all.find("unknown key"), std::string::npos) << all;
        EXPECT_EQ(all.find("metricsFolder is not a full path") != std::string::npos, r.warned) << r.line << all;
        if (r.shown.empty()) continue;
        std::string out;
        showConfigText(text.data(), text.size(), "C:\\kx\\", out);
        EXPECT_EQ(lineAfter(out, "written to:"), r.shown) << out;
    }
}

TEST(CfgToolShow, WindowsResultOnAnyHostUnlessAskedForLinux) {
    // The stream is a temporary, so the file is complete by the end of this statement.
    std::ofstream("show_rules.cfg") << "loginUser=render\nloginPassword=p\nExecutable=debug/farm/bin/lx64/kxClient\n";
    for (targetSystem host : {targetSystem::linuxSystem, targetSystem::windowsSystem}) {
        // Runs once under each host's rules. Without --linux the result must be the same either
        // way, so Windows rules turn "/farm/bin/lx64/kxClient" into
        // "\farm\bin\win64\kxClient.exe".
        targetSystemScope rules(host);
        cfgToolIo windows;
        ASSERT_EQ(run({"show", "show_rules.cfg", "/opt/kx/"}, windows), 0) << windows.err;
        EXPECT_EQ(lineAfter(windows.out, "program:"), "\\farm\\bin\\win64\\kxClient.exe") << windows.out;
        EXPECT_EQ(lineAfter(windows.out, "image name:"), "kxClient.exe");

        cfgToolIo onLinux;
        ASSERT_EQ(run({"show", "--linux", "show_rules.cfg", "/opt/kx/"}, onLinux), 0) << onLinux.err;
        EXPECT_EQ(lineAfter(onLinux.out, "program:"), "/farm/bin/lx64/kxClient") << onLinux.out;
        EXPECT_EQ(lineAfter(onLinux.out, "image name:"), "kxClient");
        EXPECT_EQ(lineAfter(onLinux.out, "starts from:"), "the configured path (no local copy on Linux)");
        // On Linux the commander is looked for only in the service folder given on the command
        // line.
        EXPECT_EQ(lineAfter(onLinux.out, "commander paths:"), "/opt/kx/kxClientcommander");
        // No cache on Linux: no commander is looked for in one.
        EXPECT_EQ(onLinux.out.find("lc64"), std::string::npos) << onLinux.out;
        EXPECT_EQ(onLinux.out.find("lc32"), std::string::npos) << onLinux.out;
        // Under Windows rules the cache folder is joined to "/opt/kx/" exactly as given.
        EXPECT_NE(windows.out.find("/opt/kx/lc64"), std::string::npos) << windows.out;
        EXPECT_EQ(lineAfter(onLinux.out, "runs as:"), "the local account render");
        // With no loginDomain set, the user value starts with an empty domain before the first
        // '/'.
        EXPECT_EQ(lineAfter(onLinux.out, "arguments:"), "/farm/bin/lx64/kxClient -Service -user /render/********");
        // The tool's choice ends with the command.
        EXPECT_EQ(theTargetSystem(), host);
    }
    // Findings are headed by the file's name, with or without the choice of rules.
    std::ofstream("show_refused.cfg") << "loginPassword=p\nExecutable=debug/farm/bin/lx64/kxClient\n";
    // A file with no loginUser is refused (2) both with and without --linux, and the report starts
    // with the file's name.
    for (bool linux : {false, true}) {
        cfgToolIo io;
        std::vector<const char*> args{"show"};
        if (linux) args.push_back("--linux");
        args.push_back("show_refused.cfg");
        EXPECT_EQ(run(args, io), 2);
        EXPECT_EQ(io.out.rfind("show_refused.cfg: error: ", 0), 0u) << io.out;
    }
}

TEST(CfgToolShow, AFileTheServiceRefusesShowsTheCheckErrorsFirstAndFails) {
    // Read without complaint, but the service stops on it: no password for the login user.
    const std::string text = "loginUser=u\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n";
    std::string out;
    // The fifth argument is the name that heads the findings. The result is 2 because the service
    // would refuse the file.
    EXPECT_EQ(showConfigText(text.data(), text.size(), "C:\\kx\\", out, "farm.cfg"), 2);
    const std::size_t error = out.find("farm.cfg: error: ");
    ASSERT_NE(error, std::string::npos) << out;
    // The errors must come before the first program's section.
    EXPECT_LT(error, out.find("Program 1")) << out;
    EXPECT_EQ(out.find(": warning: "), std::string::npos) << out; // only what makes it refused
}

// A "kxCA" value that does not decode is a read failure (2) that names the key. A missing file is
// also 2, with a message on standard error.
TEST(CfgToolShow, AFileTheServiceCannotReadIsAnError) {
    const char* text = "loginUser=u\nloginPassword=kxCAbroken\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n";
    std::string out;
    EXPECT_EQ(showConfigText(text, std::strlen(text), "C:\\kx\\", out), 2);
    EXPECT_NE(out.find("Unable to decode loginPassword"), std::string::npos);
    cfgToolIo io;
    EXPECT_EQ(run({"show", "/no/such/file.cfg"}, io), 2);
    EXPECT_FALSE(io.err.empty());
}

#ifndef _WIN32
// The Linux daemon's line on its configuration file ("Config file refused: ...", "Config file
// readable ..."), as its error log shows it; empty when it said nothing.
std::string daemonVerdict(const std::string& errorLog) {
    // Skips the "] " in front of "Config file" (2 characters) and returns up to the log line's
    // "\r\n", or to the end when none follows.
    std::size_t at = errorLog.find("] Config file ");
    if (at == std::string::npos) return "";
    at += 2;
    return errorLog.substr(at, errorLog.find("\r\n", at) - at);
}

// A deployment is gated on "kxcfg check": it fails (2) on every file the daemon refuses and
// warns (1) on every file the daemon warns about, in the daemon's own words.
TEST(CfgToolCheck, AgreesWithTheDaemonOnOwnerAndMode) {
    // Handing the file to another owner needs chown, which only root may do here.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    namespace fs = std::filesystem;
    test::serviceFixture f("cfg_tool_rights");
    targetSystemScope rules(targetSystem::linuxSystem);
    const fs::path folder = fs::current_path() / "cfg_tool_rights_files";
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    const std::string cfgPath = (folder / "kxAutostartservice.cfg").string();
    // The daemon under test reads the same file that the tool checks.
    f.service->cfgFile.assign(cfgPath.c_str());
    const std::string text = "loginUser=render\nloginPassword=" + encoded({"encode", "password"}, {password}) +
                             "\nchangeUser=0\nExecutable=debug/farm/bin/lx64/kxClient\nLocalDataFolder=" +
                             (folder / "data").string() + "/\n";
    // Each row holds the file's owner and mode, the check's expected exit status, and the severity
    // word that must precede the daemon's verdict. 0600 and 0640 are clean. 0644 (others may read)
    // is a warning. 0660 (the group may write) and owner 65534 are errors.
    struct {
        uid_t owner;
        mode_t mode;
        int status;     // kxcfg check's exit status
        const char* severity; // how the check names the daemon's line
    } const rows[] = {
        {0, 0600, 0, nullptr},        {0, 0640, 0, nullptr},       {0, 0644, 1, ": warning: "},
        {0, 0660, 2, ": error: "}, {65534, 0600, 2, ": error: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.owner) + " " + std::to_string(row.mode));
        // The file is rewritten for every row before its owner and mode are set again.
        test::writeFile(cfgPath, text);
        ASSERT_EQ(chown(cfgPath.c_str(), row.owner, 0), 0);
        ASSERT_EQ(chmod(cfgPath.c_str(), row.mode), 0);
        // The error log is emptied so that the verdict found below comes from this row's read
        // alone.
        test::writeFile(f.path("kxAutostartservice_Errors.log"), "");
        // The configuration is reset so that nothing from an earlier row's read remains.
        resetCfg(f.service->cfg);
        const bool read = f.service->readCfg(false);
        cfgToolIo io;
        const int status = run({"check", cfgPath.c_str()}, io);
        EXPECT_EQ(status, row.status) << io.out;
        // The daemon accepts the file exactly when the check does not fail with 2.
        EXPECT_EQ(read, status != 2) << f.errorLog();
        const std::string verdict = daemonVerdict(f.errorLog());
        if (!row.severity) {
            EXPECT_EQ(verdict, "") << f.errorLog();
            EXPECT_NE(io.out.find("no problems found"), std::string::npos) << io.out;
            continue;
        }
        ASSERT_NE(verdict, "") << f.errorLog();
        // The check's line is the path, then the severity, then the daemon's verdict word for
        // word.
        EXPECT_NE(io.out.find(cfgPath + row.severity + verdict + "\n"), std::string::npos) << io.out << verdict;
    }
    fs::remove_all(folder);
}
#endif

} // namespace
} // namespace kx
