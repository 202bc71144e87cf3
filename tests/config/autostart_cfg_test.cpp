/*
 * Tests how the autostart configuration is read at each level: single lines through parseCfgLine,
 * whole texts through readConfigText, and files through readConfigFile, including the derivation
 * step that can fail a read. keyTable lists every key with its kind, its program block and its
 * width. From it, one test builds the expected record by hand and compares it byte for byte
 * (sameRecord, memcmp) with what the parser produced. Each case starts from a default-constructed
 * record from freshCfg, so no state carries over between rows. File tests use the cfgFiles
 * fixture: SetUp creates a private folder under the system's temporary folder, and TearDown
 * removes it.
 */
#include "config/autostart_cfg.h"
#include "config/derived_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed afterwards.
class cfgFiles : public testing::Test {
protected:
    // The random number in the folder name keeps test processes that run at once apart.
    // create_directories without an error_code throws if the folder cannot be made, so the test
    // stops before any file is written.
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("kx_cfg_test_" + std::to_string(seed()));
        fs::create_directories(dir);
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Opens the file in binary mode so "\r\n" and lone "\r" reach the file unchanged on every
    // platform. The temporary ofstream is closed at the end of its full expression, so the file is
    // complete before the path is returned.
    str250 write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return str250(p.string().c_str());
    }
    fs::path dir;
};

// Every case starts from a default-constructed record, so earlier rows cannot leak values into
// later ones.
std::unique_ptr<_autostartCfg> freshCfg() { return std::make_unique<_autostartCfg>(); }

// Each line is copied because parseCfgLine receives it and must leave it empty, whether or not it
// knew the key. A failing ASSERT here returns only from this helper, not from the calling test.
void applyLines(_autostartCfg& cfg, const std::vector<std::string>& lines) {
    for (std::string line : lines) {
        parseCfgLine(cfg, line);
        ASSERT_TRUE(line.empty());
    }
}

// Compares every byte, including text past a terminator. An expected record must therefore be
// built with the same bytes the parser writes, which is why the key test clears a whole buffer
// before copying text into it.
bool sameRecord(const _autostartCfg& a, const _autostartCfg& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Pins the constructor's defaults that other cases rely on. For example, NoLocalCopy=0 is expected
// to leave programs[0].localCopy at its default of true.
TEST(AutostartCfg, DefaultsAfterConstruction) {
    auto cfg = freshCfg();
    EXPECT_TRUE(cfg->programs[0].localCopy);
    EXPECT_TRUE(cfg->programs[1].localCopy);
    EXPECT_FALSE(cfg->programs[2].localCopy);
    EXPECT_EQ(cfg->StartupWaittime, 20);
    EXPECT_EQ(cfg->linuxUMask, 2);
    EXPECT_STREQ(cfg->linuxKXMountLocalFolder.c_str(), "/mnt/KXNetShare");
    for (bool flag : {cfg->loginAddUserToAdminGroup, cfg->LoadUserProfile, cfg->ElevateToken, cfg->changeUser,
                      cfg->linuxKXMountExecute, cfg->linuxAllowSshLogin, cfg->openFireWallports})
        EXPECT_TRUE(flag);
    EXPECT_FALSE(cfg->writeLogFile);
    EXPECT_FALSE(cfg->serverWatched);
}

// Each case applies its lines to a fresh record and checks what they did.
TEST(AutostartCfg, LineTable) {
    using check = std::function<void(const _autostartCfg&)>;
    // One case: the lines are applied in order to a fresh record, then the check runs on the
    // result.
    struct row {
        std::vector<std::string> lines;
        check expect;
    };
    // "C:\\" is 3 characters plus 498 'e' makes 501, one more than Executable holds, so the row
    // expects the first 500 to be kept.
    const std::string long501 = "C:\\" + repeat('e', 498);
    // Rules these rows fix. Keys match case-insensitively. Spaces around a line and a trailing CR
    // are trimmed, but a leading tab or a blank before "=" makes the line unknown, while a tab
    // after "=" is kept. An empty or blank value leaves the previous value in place. A flag is set
    // from the leading integer of its value, so "true" and "yes" read as 0. A number keeps the low
    // bits of its width: 300 in 8 bits gives 300-256=44, and -1 gives 255. Forty-nine zeros and
    // "12" are cut to 50 characters, giving "…01", so the result is 1.
    const row rows[] = {
        {{"  loginUser=render  "}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "render"); }},
        {{"LOGINUSER=x"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "x"); }},
        {{"loginUser = x"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"# loginUser=x"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"\tloginUser=x"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"loginUser=a", "loginUser="}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "a"); }},
        {{"loginUser=a", "loginUser=   \r"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "a"); }},
        {{"loginUser=a", "loginUser=b"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "b"); }},
        {{"loginUser=\tx y \r"}, [](auto& c) { EXPECT_STREQ(c.loginUser.c_str(), "\tx y"); }},
        {{"loginDomain=a=b"}, [](auto& c) { EXPECT_STREQ(c.loginDomain.c_str(), "a=b"); }},
        {{"loginUserrender"}, [](auto& c) { EXPECT_TRUE(c.loginUser.isEmpty()); }},
        {{"domainAdminPass=p", "domainAdmin=a"},
         [](auto& c) {
             // Each key includes its "=", so "domainAdmin=" never matches a domainAdminPass line,
             // whichever order the two lines come in.
             EXPECT_STREQ(c.domainAdminPass.c_str(), "p");
             EXPECT_STREQ(c.domainAdmin.c_str(), "a");
         }},
        {{"NoLocalCopy=0"}, [](auto& c) { EXPECT_TRUE(c.programs[0].localCopy); }},
        {{"NoLocalCopy=no"}, [](auto& c) { EXPECT_TRUE(c.programs[0].localCopy); }},
        {{"NoLocalCopy=1"}, [](auto& c) { EXPECT_FALSE(c.programs[0].localCopy); }},
        {{"NoLocalCopy=10", "NoLocalCopy2=1", "NoLocalCopy2=x"},
         [](auto& c) {
             // "10" is nonzero, so it turns the local copy of program 0 off. NoLocalCopy2=1 then x
             // (read as 0) turns program 1's copy off and back on.
             EXPECT_FALSE(c.programs[0].localCopy);
             EXPECT_TRUE(c.programs[1].localCopy);
         }},
        {{"StartOnce=true"}, [](auto& c) { EXPECT_FALSE(c.StartOnce); }},
        {{"StartOnce=1"}, [](auto& c) { EXPECT_TRUE(c.StartOnce); }},
        {{"changeUser=yes"}, [](auto& c) { EXPECT_FALSE(c.changeUser); }},
        {{"UseLogFile=1"}, [](auto& c) { EXPECT_TRUE(c.writeLogFile); }},
        {{"addLoginUserToMachine=1"}, [](auto& c) { EXPECT_TRUE(c.addUserToMachine); }},
        {{"StartupWaittime=300"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 44); }},
        {{"StartupWaittime=-1"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 255); }},
        {{"StartupWaittime=15abc"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 15); }},
        {{"StartupWaittime=abc"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 0); }},
        {{"StartupWaittime=\t+7"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 7); }},
        {{"StartupWaittime=" + repeat('0', 49) + "12"}, [](auto& c) { EXPECT_EQ(c.StartupWaittime, 1); }},
        {{"time=9999999999"}, [](auto& c) { EXPECT_EQ(c.time, 9999999999LL); }},
        {{"timeZoneOffset=9999999999"}, [](auto& c) { EXPECT_EQ(c.timeZoneOffset, 2147483647); }},
        {{"timeZoneOffset=-9999999999"}, [](auto& c) { EXPECT_EQ(c.timeZoneOffset, -2147483647 - 1); }},
        {{"timeZoneID=70000", "linuxKXMountType=257"},
         [](auto& c) {
             // timeZoneID is 16 bits wide: 70000 minus 65536 leaves 4464. linuxKXMountType is 8
             // bits wide: 257 & 255 leaves 1.
             EXPECT_EQ(c.timeZoneID, 70000 - 65536);
             EXPECT_EQ(c.linuxKXMountType, 1);
         }},
        {{"linuxUMask=18"},
         [](auto& c) {
             // The value is stored as given, 18 decimal, and the linuxUMaskSet flag is raised
             // alongside it.
             EXPECT_EQ(c.linuxUMask, 18);
             EXPECT_TRUE(c.linuxUMaskSet);
         }},
        {{"Executable=" + long501}, [&](auto& c) { EXPECT_EQ(std::string(c.programs[0].Executable.c_str()), long501.substr(0, 500)); }},
        {{"Executable2=X:\\b.exe", "LocalDataFolder2=D", "ThreadToCheckPath2=T", "StartExeDebugMode2=1", "BackupServer2=1"},
         [](auto& c) {
             // Keys ending in "2" write programs[1]; the unsuffixed Executable of programs[0]
             // stays empty.
             const programCfg& b = c.programs[1];
             EXPECT_STREQ(b.Executable.c_str(), "X:\\b.exe");
             EXPECT_STREQ(b.LocalDataFolder.c_str(), "D");
             EXPECT_STREQ(b.ThreadToCheckPath.c_str(), "T");
             EXPECT_TRUE(b.StartExeDebugMode && b.BackupServer);
             EXPECT_TRUE(c.programs[0].Executable.isEmpty());
         }},
        {{"ThreadToCheck=a", "ThreadToCheck=b", "ThreadToCheck2=z", "ThreadToCheck=c", "ThreadToCheck=d", "ThreadToCheck=e",
          "ThreadToCheck=sixth", "ThreadToCheck=" + repeat('t', 60)},
         [](auto& c) {
             // Each block holds up to five thread names, appended in order. The sixth and later
             // ("sixth" and the 60-character name) are dropped, and ThreadToCheck2 counts
             // separately in programs[1].
             ASSERT_EQ(c.programs[0].threadToCheckCount, 5);
             const char* names[] = {"a", "b", "c", "d", "e"};
             for (int i = 0; i < 5; ++i) EXPECT_STREQ(c.programs[0].ThreadToCheck[i].c_str(), names[i]);
             ASSERT_EQ(c.programs[1].threadToCheckCount, 1);
             EXPECT_STREQ(c.programs[1].ThreadToCheck[0].c_str(), "z");
         }},
        {{"ThreadToCheck2=" + repeat('t', 60)}, [](auto& c) { EXPECT_EQ(c.programs[1].ThreadToCheck[0].length, 50); }},
        {{"foo=bar", "Executable3=x", "=x", "#Executable=x"}, [](auto& c) { EXPECT_TRUE(sameRecord(c, _autostartCfg())); }},
    };
    // The trace shows only the first 60 characters of a row's first line, so the 501-character row
    // stays readable in failures.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].lines.front().substr(0, 60));
        auto cfg = freshCfg();
        applyLines(*cfg, rows[i].lines);
        rows[i].expect(*cfg);
    }
}

// Where a key's value lands, seen through its type: a text of a capacity, a flag, or an integer
// of a width.
struct fieldRef {
    // Points at the characters and the length of a fixed text and records its capacity N, so a
    // test can write a text exactly as the parser would.
    template <int N> fieldRef(_fixedString<N>& s) : text(s.characters), length(&s.length), width(N) {}
    fieldRef(bool& b) : flag(&b) {}
    // bool is excluded so that a bool& picks the flag constructor. Width is the field's size in
    // bits, for example 16 for a uint16_t.
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    fieldRef(T& n) : number(&n), width(8 * static_cast<int>(sizeof(T))) {}

    // Exactly one of text, flag or number is set, depending on the constructor used; the others
    // stay null.
    char* text = nullptr;
    uint16_t* length = nullptr;
    bool* flag = nullptr;
    void* number = nullptr;
    int width = 0; // capacity of a text, bits of an integer
};

// inverseFlag stores the opposite of the value read. threadName appends to a block's list of
// names. parameter splits its value into a name and a value at the first ';'.
enum class keyKind { text, flag, inverseFlag, number, threadName, parameter };

// One key of the file format: its text including "=", how its value is stored, which program block
// it writes, and where.
struct keyRow {
    const char* key;
    keyKind kind;
    int block; // -1: a global setting
    int width; // capacity of a text, bits of a number
    // Returns the key's target inside a given record and block. The test calls it once on a probe
    // record to check the target's type and width, and once on the expected record to write the
    // value by hand.
    fieldRef (*field)(_autostartCfg&, programCfg&);
    bool _autostartCfg::*alsoSets = nullptr; // a flag the key raises besides its field
};

using C = _autostartCfg;
using P = programCfg;
// The ThreadToCheck and addParam rows point at slot 0, because a single line on a fresh record
// lands in the first slot. The number of distinct keys is checked by the next test.
const keyRow keyTable[] = {
    {"loginUser=", keyKind::text, -1, 100, [](C& c, P&) { return fieldRef(c.loginUser); }},
    {"loginPassword=", keyKind::text, -1, 150, [](C& c, P&) { return fieldRef(c.loginPassword); }},
    {"loginDomain=", keyKind::text, -1, 100, [](C& c, P&) { return fieldRef(c.loginDomain); }},
    {"LoadUserProfile=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.LoadUserProfile); }},
    {"ElevateToken=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.ElevateToken); }},
    {"StartOnce=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.StartOnce); }},
    {"writeLogFile=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.writeLogFile); }},
    {"UseLogFile=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.writeLogFile); }},
    {"StartupWaittime=", keyKind::number, -1, 8, [](C& c, P&) { return fieldRef(c.StartupWaittime); }},
    {"azureCloudConnectorHost=", keyKind::text, -1, 150, [](C& c, P&) { return fieldRef(c.azureCloudConnectorHost); }},
    {"azureCloudConnectorIp=", keyKind::text, -1, 50, [](C& c, P&) { return fieldRef(c.azureCloudConnectorIp); }},
    {"azureProgramShareHost=", keyKind::text, -1, 150, [](C& c, P&) { return fieldRef(c.azureProgramShareHost); }},
    {"azureProgramShareIp=", keyKind::text, -1, 50, [](C& c, P&) { return fieldRef(c.azureProgramShareIp); }},
    {"azureDataShareHost=", keyKind::text, -1, 150, [](C& c, P&) { return fieldRef(c.azureDataShareHost); }},
    {"azureDataShareIp=", keyKind::text, -1, 50, [](C& c, P&) { return fieldRef(c.azureDataShareIp); }},
    {"domainAdmin=", keyKind::text, -1, 200, [](C& c, P&) { return fieldRef(c.domainAdmin); }},
    {"domainAdminPass=", keyKind::text, -1, 200, [](C& c, P&) { return fieldRef(c.domainAdminPass); }},
    {"domainOU=", keyKind::text, -1, 200, [](C& c, P&) { return fieldRef(c.domainOU); }},
    {"domainURL=", keyKind::text, -1, 200, [](C& c, P&) { return fieldRef(c.domainURL); }},
    {"loginAddUserToAdminGroup=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.loginAddUserToAdminGroup); }},
    {"useClientName=", keyKind::text, -1, 50, [](C& c, P&) { return fieldRef(c.useClientName); }},
    {"addUserToMachine=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.addUserToMachine); }},
    {"addLoginUserToMachine=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.addUserToMachine); }},
    {"changeMachineName=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.changeMachineName); }},
    {"changeUser=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.changeUser); }},
    {"restartMachine=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.restartMachine); }},
    {"openFireWallports=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.openFireWallports); }},
    {"addLocalUser=", keyKind::text, -1, 25, [](C& c, P&) { return fieldRef(c.addLocalUser); }},
    {"addLocalUserPassword=", keyKind::text, -1, 100, [](C& c, P&) { return fieldRef(c.addLocalUserPassword); }},
    {"setTimeZone=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.setTimeZone); }},
    {"time=", keyKind::number, -1, 64, [](C& c, P&) { return fieldRef(c.time); }},
    {"timeZoneOffset=", keyKind::number, -1, 32, [](C& c, P&) { return fieldRef(c.timeZoneOffset); }},
    {"timeZoneID=", keyKind::number, -1, 16, [](C& c, P&) { return fieldRef(c.timeZoneID); }},
    {"timeIsSummertime=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.timeIsSummertime); }},
    {"linuxKXMountExecute=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.linuxKXMountExecute); }},
    {"linuxKXMountType=", keyKind::number, -1, 8, [](C& c, P&) { return fieldRef(c.linuxKXMountType); }},
    {"linuxKXMountFileserverShare=", keyKind::text, -1, 150, [](C& c, P&) { return fieldRef(c.linuxKXMountFileserverShare); }},
    {"linuxKXMountLocalFolder=", keyKind::text, -1, 50, [](C& c, P&) { return fieldRef(c.linuxKXMountLocalFolder); }},
    {"linuxKXMountFlags=", keyKind::text, -1, 150, [](C& c, P&) { return fieldRef(c.linuxKXMountFlags); }},
    {"linuxAllowSshLogin=", keyKind::flag, -1, 0, [](C& c, P&) { return fieldRef(c.linuxAllowSshLogin); }},
    {"linuxUMask=", keyKind::number, -1, 16, [](C& c, P&) { return fieldRef(c.linuxUMask); }, &C::linuxUMaskSet},
    {"Executable=", keyKind::text, 0, 500, [](C&, P& b) { return fieldRef(b.Executable); }},
    {"Executable2=", keyKind::text, 1, 500, [](C&, P& b) { return fieldRef(b.Executable); }},
    {"LocalDataFolder=", keyKind::text, 0, 500, [](C&, P& b) { return fieldRef(b.LocalDataFolder); }},
    {"LocalDataFolder2=", keyKind::text, 1, 500, [](C&, P& b) { return fieldRef(b.LocalDataFolder); }},
    {"BackupServer=", keyKind::flag, 0, 0, [](C&, P& b) { return fieldRef(b.BackupServer); }},
    {"BackupServer2=", keyKind::flag, 1, 0, [](C&, P& b) { return fieldRef(b.BackupServer); }},
    {"NoLocalCopy=", keyKind::inverseFlag, 0, 0, [](C&, P& b) { return fieldRef(b.localCopy); }},
    {"NoLocalCopy2=", keyKind::inverseFlag, 1, 0, [](C&, P& b) { return fieldRef(b.localCopy); }},
    {"StartExeDebugMode=", keyKind::flag, 0, 0, [](C&, P& b) { return fieldRef(b.StartExeDebugMode); }},
    {"StartExeDebugMode2=", keyKind::flag, 1, 0, [](C&, P& b) { return fieldRef(b.StartExeDebugMode); }},
    {"ThreadToCheck=", keyKind::threadName, 0, 50, [](C&, P& b) { return fieldRef(b.ThreadToCheck[0]); }},
    {"ThreadToCheck2=", keyKind::threadName, 1, 50, [](C&, P& b) { return fieldRef(b.ThreadToCheck[0]); }},
    {"ThreadToCheckPath=", keyKind::text, 0, 500, [](C&, P& b) { return fieldRef(b.ThreadToCheckPath); }},
    {"ThreadToCheckPath2=", keyKind::text, 1, 500, [](C&, P& b) { return fieldRef(b.ThreadToCheckPath); }},
    {"addParam=", keyKind::parameter, 0, 500, [](C&, P& b) { return fieldRef(b.params[0].value); }},
    {"addParam2=", keyKind::parameter, 1, 500, [](C&, P& b) { return fieldRef(b.params[0].value); }},
};

// The value a number key stores: "time=" converts to 64 bits, the others to 32 bits with
// saturation; the field keeps the low bits of its width.
uint64_t storedNumber(int64_t value, int width) {
    // All widths except 64 saturate at 32 bits first. For example, 9999999999 becomes 2147483647
    // for timeZoneOffset.
    if (width < 64) value = value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : value);
    // Masks to the width: 70000 at 8 bits gives 70000 & 255 = 112, and -2 at 16 bits gives 65534.
    // At 64 bits the value is cast unchanged, so 9999999999 stays as it is.
    return width == 64 ? static_cast<uint64_t>(value) : static_cast<uint64_t>(value) & ((uint64_t(1) << width) - 1);
}

// Writes through the unsigned type of the field's width. A signed field of the same width receives
// the same bits, so -2 in a 32-bit field reads back as -2.
void storeNumber(const fieldRef& f, uint64_t v) {
    switch (f.width) {
    case 8: *static_cast<uint8_t*>(f.number) = static_cast<uint8_t>(v); break;
    case 16: *static_cast<uint16_t*>(f.number) = static_cast<uint16_t>(v); break;
    case 32: *static_cast<uint32_t*>(f.number) = static_cast<uint32_t>(v); break;
    default: *static_cast<uint64_t*>(f.number) = v; break;
    }
}

// Every key sets its own field in its own block with its kind's rule, and nothing else: the
// record after the line equals a fresh record with only that field written by hand.
TEST(AutostartCfg, EveryKeySetsItsOwnField) {
    // A key listed twice in keyTable would shrink the set and fail the count.
    std::set<std::string> keys;
    for (const keyRow& row : keyTable) keys.insert(row.key);
    EXPECT_EQ(keys.size(), 57u); // the file format's keys, aliases and second-program forms

    std::string longText;
    // 600 letters cycling through the alphabet, longer than any capacity (at most 500), so every
    // text key is cut. Because the letters vary, a copy starting at the wrong offset would not
    // compare equal.
    for (int i = 0; longText.size() < 600; ++i) longText += static_cast<char>('a' + i % 26);
    for (const keyRow& row : keyTable) {
        SCOPED_TRACE(row.key);
        auto probe = freshCfg();
        // A global key (block -1) still needs some block for the call; its lambda ignores it, so
        // programs[0] is passed.
        fieldRef target = row.field(*probe, probe->programs[row.block < 0 ? 0 : row.block]);
        switch (row.kind) {
        case keyKind::text:
        case keyKind::threadName:
        // Checks that the width in the table agrees with the field's real capacity, so a wrong
        // table row fails here and not as a confusing memcmp mismatch.
        case keyKind::parameter: ASSERT_TRUE(target.text); ASSERT_EQ(target.width, row.width); break;
        case keyKind::flag:
        case keyKind::inverseFlag: ASSERT_TRUE(target.flag); break;
        case keyKind::number: ASSERT_TRUE(target.number); ASSERT_EQ(target.width, row.width); break;
        }

        std::vector<std::string> values;
        switch (row.kind) {
        case keyKind::text:
        // The long text checks truncation; the short "x" that follows checks an ordinary write.
        case keyKind::threadName: values = {longText, "x"}; break;
        case keyKind::flag:
        case keyKind::inverseFlag: values = {"1", "0"}; break;
        // 70000 overflows 8 and 16 bits, -2 checks sign handling, and 9999999999 exceeds 32 bits
        // and is saturated.
        case keyKind::number: values = {"70000", "-2", "9999999999"}; break;
        // The parameter line is cut to 500 characters before it is split, so after "-N;" the value
        // keeps 497 characters.
        case keyKind::parameter: values = {"-N;" + longText, "-M"}; break;
        }
        for (const std::string& value : values) {
            SCOPED_TRACE(value.substr(0, 12));
            auto read = freshCfg();
            // The record under test, filled by the parser from the key and the value.
            applyLines(*read, {row.key + value});

            // The reference record: fresh, with only the key's own field written by hand below.
            auto expected = freshCfg();
            programCfg& block = expected->programs[row.block < 0 ? 0 : row.block];
            fieldRef f = row.field(*expected, block);
            switch (row.kind) {
            case keyKind::text:
            case keyKind::threadName: {
                // Clearing width+1 bytes, terminator included, also wipes a default such as
                // "/mnt/KXNetShare" past the new text. The memcmp then demands that the parser
                // clear the whole buffer on assignment as well.
                std::size_t n = std::min<std::size_t>(value.size(), static_cast<std::size_t>(f.width));
                std::memset(f.text, 0, static_cast<std::size_t>(f.width) + 1);
                std::memcpy(f.text, value.data(), n);
                *f.length = static_cast<uint16_t>(n);
                // A single thread name on a fresh record means exactly one name in the list.
                if (row.kind == keyKind::threadName) block.threadToCheckCount = 1;
                break;
            }
            // Only "1" and "0" are fed to flags, so comparing with "1" matches the parser's
            // integer reading.
            case keyKind::flag: *f.flag = value == "1"; break;
            case keyKind::inverseFlag: *f.flag = value != "1"; break;
            // stoll accepts all three number values, including 9999999999, before storedNumber
            // saturates and masks them.
            case keyKind::number: storeNumber(f, storedNumber(std::stoll(value), row.width)); break;
            case keyKind::parameter: {
                // The name runs up to the first ';' and the value follows it. Without a ';', the
                // value stays empty. One line always gives a count of 1.
                std::string line = value.substr(0, 500);
                std::size_t split = line.find(';');
                block.params[0].name.assign(line.substr(0, split).c_str());
                if (split != std::string::npos) block.params[0].value.assign(line.substr(split + 1).c_str());
                block.paramCount = 1;
                break;
            }
            }
            // Keys such as linuxUMask= raise a second flag, which the expected record must show
            // too.
            if (row.alsoSets) (*expected).*row.alsoSets = true;
            // Any stray write to another field, block or padding byte makes the records differ.
            EXPECT_TRUE(sameRecord(*read, *expected));
        }
    }
}

TEST(AutostartCfg, ParameterLines) {
    // Cases the rows fix. The same name replaces its value in place, and names are case-sensitive
    // ("-x" and "-X" are kept apart). A leading ';' stays part of the name. The split happens at
    // the first ';' only, so "-A;b;c" gives the value "b;c". addParam2 writes programs[1], not
    // programs[0].
    struct row {
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> params;
    } const rows[] = {
        {{"addParam=-X;1", "addParam=-X;2"}, {{"-X", "2"}}},
        {{"addParam=-Y"}, {{"-Y", ""}}},
        {{"addParam=;a", "addParam=-Z;", "addParam=-A;b;c"}, {{";a", ""}, {"-Z", ""}, {"-A", "b;c"}}},
        {{"addParam=-x;1", "addParam=-X;2"}, {{"-x", "1"}, {"-X", "2"}}},
        {{"addParam=-p;1", "addParam2=-q;2"}, {{"-p", "1"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines.front());
        auto cfg = freshCfg();
        applyLines(*cfg, r.lines);
        const programCfg& b = cfg->programs[0];
        ASSERT_EQ(b.paramCount, r.params.size());
        for (std::size_t i = 0; i < r.params.size(); ++i) {
            EXPECT_EQ(b.params[i].name.c_str(), r.params[i].first);
            EXPECT_EQ(b.params[i].value.c_str(), r.params[i].second);
        }
    }
}

TEST(AutostartCfg, EleventhParameterIsDropped) {
    // Names -p0 through -p10 are eleven distinct parameters. Only ten fit, so -p10 is dropped.
    // Replacing the existing -p3 still succeeds once the list is full.
    auto cfg = freshCfg();
    for (int i = 0; i < 11; ++i) applyLines(*cfg, {"addParam=-p" + std::to_string(i) + ";" + std::to_string(i)});
    applyLines(*cfg, {"addParam=-p3;new"});
    const programCfg& b = cfg->programs[0];
    ASSERT_EQ(b.paramCount, 10u);
    EXPECT_STREQ(b.params[9].name.c_str(), "-p9");
    EXPECT_STREQ(b.params[3].value.c_str(), "new");
    // Slot 10 exists in the array but stays untouched after the eleventh line is dropped.
    EXPECT_TRUE(b.params[10].name.isEmpty());
}

// A sample with a comment, a padded line, a blank line and a "debug"-prefixed Executable. With the
// prefix, the derivation step accepts the file; a plain path fails it, as
// DerivationFailureFailsTheRead shows.
const char* const sampleLines[] = {
    "# farm machine",
    "loginUser=render",
    "  loginDomain=FARM  ",
    "loginPassword=secret",
    "StartupWaittime=45",
    "Executable=debugC:\\Farm\\bin\\win64\\kxClient.exe",
    "ThreadToCheck=main",
    "addParam=-X;1",
    "",
    "writeLogFile=1",
    "useClientName=node",
};

// Puts lineEnd after every line, and after the last one only if lastLineEnd is set, to give files
// with and without a final line end.
std::string joined(const char* lineEnd, bool lastLineEnd) {
    std::string text;
    for (std::size_t i = 0; i < std::size(sampleLines); ++i) {
        text += sampleLines[i];
        if (i + 1 < std::size(sampleLines) || lastLineEnd) text += lineEnd;
    }
    return text;
}

// Bytes in memory are split into the lines parseCfgLine is given: at LF, one CR before it
// dropped, a last line without LF included. A CR alone does not end a line.
TEST(AutostartCfg, TextInMemorySplitsIntoLines) {
    using namespace std::string_literals;
    // Rows fix the splitting: a CR before LF is dropped, a lone CR stays inside the line, and NUL
    // bytes stay in the text because the input is split by length.
    struct row {
        std::string bytes;
        std::vector<std::string> lines;
    } const rows[] = {
        {"", {}},
        {"\n\r\n\n", {}},
        {"loginUser=a\r\nloginDomain=b", {"loginUser=a", "loginDomain=b"}},
        {"loginUser=a\nloginDomain=b\n", {"loginUser=a", "loginDomain=b"}},
        {"loginUser=a\rloginDomain=b\n", {"loginUser=a\rloginDomain=b"}},
        {"loginUser=a\r\r\nloginDomain=b\r", {"loginUser=a\r", "loginDomain=b\r"}},
        {"loginUser=a\0b\nloginDomain=\0\n"s, {"loginUser=a\0b"s, "loginDomain=\0"s}},
        {"loginUser= spaced \r\n\r\nStartupWaittime=7\r", {"loginUser= spaced ", "", "StartupWaittime=7"}},
    };
    // The expected record is built the way readConfigText must work: reset, apply the split lines,
    // then derive. Both records start with a stale loginUser to prove the reset happens.
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        auto expected = freshCfg();
        expected->loginUser.assign("stale"); // the read starts from a reset
        resetCfg(*expected);
        applyLines(*expected, r.lines);
        str250 errorText;
        // No row sets Executable, so derivation is expected to succeed for every row.
        ASSERT_TRUE(deriveCfg(*expected, false, errorText));

        auto read = freshCfg();
        read->loginUser.assign("stale");
        ASSERT_TRUE(readConfigText(*read, r.bytes.data(), r.bytes.size(), errorText)) << errorText.c_str();
        EXPECT_TRUE(sameRecord(*read, *expected));
    }
    // A null pointer with zero length counts as an empty text and reads without error.
    auto empty = freshCfg();
    str250 errorText;
    EXPECT_TRUE(readConfigText(*empty, nullptr, 0, errorText));
}

TEST_F(cfgFiles, LineEndsGiveTheSameRecord) {
    str250 errorText;
    auto lf = freshCfg();
    // The LF file with a final newline is the reference. The padded "  loginDomain=FARM  " line
    // shows trimming on the way.
    ASSERT_TRUE(readConfigFile(*lf, write("lf.cfg", joined("\n", true)), errorText)) << errorText.c_str();
    EXPECT_STREQ(lf->loginUser.c_str(), "render");
    EXPECT_STREQ(lf->loginDomain.c_str(), "FARM");
    EXPECT_EQ(lf->StartupWaittime, 45);
    EXPECT_STREQ(lf->useClientName.c_str(), "node");
    // CRLF endings, and files whose last line has no end, must give a byte-identical record.
    for (const auto& [name, content] : {std::pair{"crlf.cfg", joined("\r\n", true)}, std::pair{"crlf-open.cfg", joined("\r\n", false)},
                                        std::pair{"lf-open.cfg", joined("\n", false)}}) {
        SCOPED_TRACE(name);
        auto other = freshCfg();
        ASSERT_TRUE(readConfigFile(*other, write(name, content), errorText)) << errorText.c_str();
        EXPECT_TRUE(sameRecord(*lf, *other));
    }
}

TEST_F(cfgFiles, SecondReadKeepsOnlyWriteLogFile) {
    str250 errorText;
    // The first file also sets a local-copy flag, a umask and a second-program parameter, none of
    // which may survive the second read.
    std::string first = joined("\n", true) + "NoLocalCopy=1\nlinuxUMask=7\naddParam2=-Q\n";
    std::string second = "loginUser=other\n";
    auto twice = freshCfg();
    ASSERT_TRUE(readConfigFile(*twice, write("first.cfg", first), errorText));
    // Confirms that writeLogFile really was set by the first file, so the carry-over is actually
    // tested.
    ASSERT_TRUE(twice->writeLogFile);
    ASSERT_TRUE(readConfigFile(*twice, write("second.cfg", second), errorText));

    // The reference has only writeLogFile raised before it reads the second file, which is the one
    // value a new read keeps.
    auto once = freshCfg();
    once->writeLogFile = true;
    ASSERT_TRUE(readConfigFile(*once, write("second.cfg", second), errorText));
    EXPECT_TRUE(sameRecord(*twice, *once));
    EXPECT_STREQ(twice->loginUser.c_str(), "other");
}

TEST_F(cfgFiles, VeryLongLines) {
    // A 200000-character comment line, a 20000-character value ending in CRLF, and a last line
    // without a line end. Both values are cut to loginUser's and loginDomain's 100 characters.
    std::string text = "# " + repeat('c', 200000) + "\n";
    text += "loginUser=" + repeat('u', 20000) + "\r\n";
    text += "loginDomain=" + repeat('d', 5000);
    auto cfg = freshCfg();
    str250 errorText;
    ASSERT_TRUE(readConfigFile(*cfg, write("long.cfg", text), errorText));
    EXPECT_EQ(std::string(cfg->loginUser.c_str()), repeat('u', 100));
    EXPECT_EQ(std::string(cfg->loginDomain.c_str()), repeat('d', 100));
}

TEST_F(cfgFiles, MissingFile) {
    auto cfg = freshCfg();
    // Even a failed open resets the record, so the stale loginUser has to be gone afterwards.
    applyLines(*cfg, {"loginUser=stale"});
    str250 errorText;
    EXPECT_FALSE(readConfigFile(*cfg, str250((dir / "none.cfg").string().c_str()), errorText));
    const char* prefix = " Unable to open file! ";
    // The message starts with the fixed prefix, and the length check requires more text after it.
    EXPECT_EQ(std::strncmp(errorText.c_str(), prefix, std::strlen(prefix)), 0) << errorText.c_str();
    EXPECT_GT(errorText.length, std::strlen(prefix));
    EXPECT_TRUE(cfg->loginUser.isEmpty());
}

TEST_F(cfgFiles, DerivationFailureFailsTheRead) {
    auto cfg = freshCfg();
    str250 errorText;
    // The line itself parses, but the Executable has no "debug" prefix, so the derivation fails
    // and the whole read reports failure.
    EXPECT_FALSE(readConfigFile(*cfg, write("plain.cfg", "Executable=C:\\Farm\\bin\\win64\\kxClient.exe\n"), errorText));
    EXPECT_STREQ(errorText.c_str(), " Unable to decode executable");
}

// The sample configuration shipped in examples/ reads without error.
TEST(AutostartCfgExample, SampleReads) {
    // From the source tree the build names, not from __FILE__: a compiler cache with a base
    // folder hands the compiler relative source paths, which mean nothing in the test's folder.
    fs::path sample = fs::path(KX_SOURCE_DIR) / "examples" / "kxAutostartservice.cfg";
    // The path and the error text go into the failure message, so a wrong working folder is easy
    // to spot.
    std::string path = sample.string();
#ifdef _WIN32
    // Under Wine the source tree is reached through the drive that maps the host's root.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    auto cfg = freshCfg();
    str250 errorText;
    ASSERT_TRUE(readConfigFile(*cfg, str250(path.c_str()), errorText)) << path << errorText.c_str();
    EXPECT_STREQ(cfg->programs[0].Executable.c_str(), "C:\\Farm\\bin\\win64\\kxClient.exe");
    // Kept as written; it decodes to the sample's password.
    EXPECT_STREQ(cfg->loginPassword.c_str(), "kxHAx9N19LqsFImVpCC/7SOLO8HM");
    str150 plain;
    // The stored value stays in its encoded form; plainLoginPassword yields the plain text in a
    // separate buffer.
    EXPECT_TRUE(plainLoginPassword(*cfg, plain));
    EXPECT_STREQ(plain.c_str(), "ChangeMe!");
    EXPECT_STREQ(cfg->programs[0].LocalDataFolder.c_str(), "C:\\KX_localdata");
    // The sample lists two thread names for the first program.
    EXPECT_EQ(cfg->programs[0].threadToCheckCount, 2);
    EXPECT_TRUE(cfg->programs[1].Executable.isEmpty());
}

} // namespace
} // namespace kx
