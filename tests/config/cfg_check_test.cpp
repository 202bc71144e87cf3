// The check of a configuration file line by line, as "kxcfg check" prints it (the command itself
// is tested with the tool, tests/tools/cfg_tool_test.cpp).
#include "config/cfg_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/platform_rules.h"
#include "encoded_text.h"

namespace kx {
namespace {

// The printed report must never contain this value, even when a line quotes it directly.
const char* const password = "Render#Farm7";

// A line of 0 marks a finding about the whole file, such as a missing key.
struct expected {
    int line;
    cfgSeverity severity;
    const char* words; // a part of the message
};

TEST(CfgCheck, FlagsEveryKindOfProblemOnItsLine) {
    const std::string pw = test::encodedCA(password);
    std::string broken = pw;
    // The ternary makes sure character 6 changes whatever it was, which leaves an encoded-looking
    // value that does not decode.
    broken[6] = broken[6] == 'A' ? 'B' : 'A';
    // The trailing comments give each line's number, so the line fields in wanted can be checked
    // by eye.
    const std::string text =
        "# every kind of problem, one a line\n"                  // 1
        "loginUser = render\n"                                  // 2 blank before "="
        "loginPasword=" + std::string(password) + "\n"          // 3 near miss, value not quoted
        "domainAdminPass=" + broken + "\n"                      // 4 does not decode
        "Executable=C:\\Farm\\bin\\win64\\kxClient.exe\n"       // 5 plain, no "debug"
        "Executable2=kxCAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"        // 6 does not decode
        "StartupWaittime=300\n"                                 // 7 stores 44
        "timeZoneID=-1\n"                                       // 8 stores 65535
        "linuxKXMountType=20s\n"                                // 9 not a whole number
        "NoLocalCopy=yes\n"                                     // 10 reads as 0
        "ThreadToCheck=a\nThreadToCheck=b\nThreadToCheck=c\nThreadToCheck=d\nThreadToCheck=e\n"  // 11-15
        "ThreadToCheck=f\n"                                     // 16 sixth
        "addParam=-p0\naddParam=-p1\naddParam=-p2\naddParam=-p3\naddParam=-p4\n"  // 17-21
        "addParam=-p5\naddParam=-p6\naddParam=-p7\naddParam=-p8\naddParam=-p9\n"  // 22-26
        "addParam=-p10;x\n"                                     // 27 eleventh
        "addParam=-p3;again\n"                                  // 28 a replacement is kept
        "useClientName=\n"                                      // 29 empty value
        "just words\n"                                          // 30 no "="
        "frobnicate=1\n"                                        // 31 unknown, nothing near
        "useClientName=" + std::string(60, 'n') + "\n"          // 32 cut at 50
        "StartOnce=0\nStartOnce=1\n";                           // 33-34 repeated
    const expected wanted[] = {
        {2, cfgSeverity::warning, "write \"loginUser=\""},
        {3, cfgSeverity::warning, "did you mean \"loginPassword\""},
        {4, cfgSeverity::error, "domainAdminPass does not decode"},
        {5, cfgSeverity::error, "neither encoded"},
        {6, cfgSeverity::error, "Executable2 does not decode"},
        {7, cfgSeverity::warning, "stores 44"},
        {8, cfgSeverity::warning, "stores 65535"},
        {9, cfgSeverity::warning, "stores 20"},
        {10, cfgSeverity::warning, "local copy is on"},
        {16, cfgSeverity::warning, "sixth thread name"},
        {27, cfgSeverity::warning, "eleventh parameter"},
        {29, cfgSeverity::warning, "empty value"},
        {30, cfgSeverity::warning, "no \"=\""},
        {31, cfgSeverity::warning, "unknown key \"frobnicate\": the service ignores this line"},
        {32, cfgSeverity::warning, "keeps the first 50"},
        {34, cfgSeverity::warning, "already set on line 33"},
        {0, cfgSeverity::error, "no loginUser"},
        {0, cfgSeverity::error, "no loginPassword"},
    };
    cfgCheckReport report = checkConfigText(text.data(), text.size());
    // The count is checked first, and a mismatch prints the full report so the extra or missing
    // finding is visible.
    ASSERT_EQ(report.findings.size(), std::size(wanted)) << formatReport(report, "t.cfg");
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        const cfgFinding& f = report.findings[i];
        EXPECT_EQ(f.line, wanted[i].line) << f.message;
        EXPECT_EQ(f.severity, wanted[i].severity) << f.message;
        EXPECT_NE(f.message.find(wanted[i].words), std::string::npos) << f.message;
    }
    // Status 2 because at least one finding is an error.
    EXPECT_EQ(report.exitStatus(), 2);
    std::string printed = formatReport(report, "t.cfg");
    EXPECT_EQ(printed.find(password), std::string::npos) << printed;
    // Findings are printed as "file:line: severity: message"; a whole-file finding leaves out the
    // line number.
    EXPECT_NE(printed.find("t.cfg:7: warning: "), std::string::npos);
    EXPECT_NE(printed.find("t.cfg: error: no loginUser"), std::string::npos);
}

// The Linux keys' values: an error where the check runs under the Linux rules (the daemon
// refuses the file), a warning under the Windows rules (the service stores them only).
TEST(CfgCheck, LinuxKeysTheDaemonCannotUse) {
    struct {
        const char* lines;
        int line;
        const char* words; // nullptr: nothing to say
    } cases[] = {
        {"linuxKXMountType=2\n", 4, "linuxKXMountType=2 names no mount type (0 cifs, 1 nfs): the Linux daemon refuses this file"},
        {"linuxKXMountType=1\n", 0, nullptr},
        {"linuxUMask=028\n", 4, "linuxUMask=28 is no file mask: each digit 0 to 7, at most 777: the Linux daemon refuses this file"},
        {"linuxUMask=1777\n", 4, "linuxUMask=1777 is no file mask"},
        {"linuxUMask=027\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        for (targetSystem system : {targetSystem::windowsSystem, targetSystem::linuxSystem}) {
            // Selects which platform's rules the check applies in this iteration.
            targetSystemScope rules(system);
            // Around the case line, a minimal file the check otherwise accepts: user, password,
            // share and a "debug"-prefixed Linux executable.
            const std::string text = std::string("loginUser=u\nloginPassword=kxCAAAAA\nlinuxKXMountFileserverShare=//fs/kx\n") + c.lines +
                                     "Executable=debug/farm/bin/lx64/kxClient\n";
            cfgCheckReport report = checkConfigText(text.data(), text.size());
            std::string printed = formatReport(report, "t.cfg");
            const cfgFinding* found = nullptr;
            for (const cfgFinding& f : report.findings)
                if (c.words && f.message.find(c.words) != std::string::npos) found = &f;
            if (!c.words) {
                EXPECT_EQ(printed.find("Linux daemon"), std::string::npos) << printed;
                continue;
            }
            ASSERT_NE(found, nullptr) << printed;
            EXPECT_EQ(found->line, c.line) << printed;
            EXPECT_EQ(found->severity, system == targetSystem::linuxSystem ? cfgSeverity::error : cfgSeverity::warning) << printed;
            // Under either rules, the message must not claim that the service fails to read the
            // file.
            EXPECT_EQ(printed.find("the service fails to read the file"), std::string::npos) << printed;
        }
    }
}

// A password among the mount options is named, never quoted.
TEST(CfgCheck, APasswordInTheMountOptionsIsNamed) {
    // "password=" and "PASS=" are matched whatever their case and are named in a warning.
    // "credentials=" and "passwd=" are not.
    const std::pair<const char*, bool> rows[] = {
        {"username=render,password=TopSecret7", true}, {"PASS=TopSecret7,vers=3.0", true},
        {"credentials=/etc/nimbar/share.cred,vers=3.0", false}, {"passwd=TopSecret7", false},
    };
    for (const auto& [flags, named] : rows) {
        const std::string text = std::string("loginUser=u\nloginPassword=kxCAAAAA\nlinuxKXMountFlags=") + flags + "\n";
        cfgCheckReport report = checkConfigText(text.data(), text.size());
        std::string printed = formatReport(report, "t.cfg");
        EXPECT_EQ(printed.find("t.cfg:3: warning: linuxKXMountFlags holds the share's password") != std::string::npos, named) << printed;
        EXPECT_EQ(printed.find("TopSecret7"), std::string::npos) << printed;
    }
}

TEST(CfgCheck, AutomaticParametersWithoutRoomAreNamed) {
    std::string text = "loginUser=u\nloginPassword=p\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n";
    for (int i = 0; i < 10; ++i) text += "addParam=-p" + std::to_string(i) + "\n";
    cfgCheckReport report = checkConfigText(text.data(), text.size());
    bool named = false;
    for (const cfgFinding& f : report.findings)
        if (f.line == 13 && f.message.find("drops -Service -kxRoot -user") != std::string::npos) named = true;
    EXPECT_TRUE(named) << formatReport(report, "t.cfg");
}

TEST(CfgCheck, ExitStatusFollowsTheWorstFinding) {
    // 0 when nothing is found, 1 when the worst finding is a warning (the unknown key x), 2 when
    // an error such as a missing loginPassword is present.
    const std::tuple<const char*, int> cases[] = {
        {"loginUser=u\nloginPassword=kxHAx9N19LqsFImVpCC/7SOLO8HM\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n", 0},
        {"loginUser=u\nloginPassword=kxHAx9N19LqsFImVpCC/7SOLO8HM\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\nx=1\n", 1},
        {"loginUser=u\nExecutable=debugC:\\Farm\\bin\\win64\\kxClient.exe\n", 2},
    };
    for (const auto& [text, status] : cases) {
        cfgCheckReport report = checkConfigText(text, std::strlen(text));
        EXPECT_EQ(report.exitStatus(), status) << formatReport(report, "t.cfg");
    }
}

TEST(CfgCheck, NearestKey) {
    // Matching ignores case, and the key returned carries its "=". Nothing close, or an empty key,
    // gives nullptr.
    const std::tuple<const char*, const char*> cases[] = {
        {"LoginPasword", "loginPassword="}, {"executable3", "Executable="}, {"threadtocheckpath2", "ThreadToCheckPath2="},
        {"StartupWaitTimes", "StartupWaittime="}, {"colour", nullptr}, {"", nullptr},
    };
    for (const auto& [key, nearest] : cases) {
        const char* found = nearestCfgKey(key, std::strlen(key));
        if (nearest) EXPECT_STREQ(found, nearest) << key;
        else EXPECT_EQ(found, nullptr) << key;
    }
}

} // namespace
} // namespace kx
