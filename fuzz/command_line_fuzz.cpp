// Any argument list: the command line stays within its 1000 characters, and the Windows
// splitting rules give back the program path and every argument unchanged, as long as nothing
// was cut and no argument begins with a double quote (those are quoted by their producer).
//
// Input: the first byte picks the program path; the rest is the arguments, separated by zero
// bytes. Bytes below 0x80 are those characters; a byte from 0x80 up takes the next byte with it
// for one 16-bit character (0x80 xx: xx itself, so Latin-1 is near; else the two as high and
// low byte, surrogates included).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/fakes/windows_argv.h"
#include "supervision/command_line.h"

namespace {

const char16_t* const programs[] = {
    u"C:\\farm\\bin\\win64\\kxClient.exe",
    u"C:\\Program Files\\Nimbar farm\\bin\\win64\\kxServer.exe",
    u"C:/farm/bin/win64/kxServercommander.exe",
    u"\"C:\\Program Files\\x\\y.exe\"",
    u"\\\\srv\\r\u00e9nder farm\\bin\\x.bat",
    u"D:\\\u4e2d\u6587\\p.exe",
    u"",
    u"x",
};

std::u16string startedAs(const char16_t* program) {
    std::u16string text(program);
    if (!text.empty() && text.front() == u'"') text = text.substr(1, text.size() - 2);
    for (char16_t& c : text)
        if (c == u'/') c = u'\\';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char16_t* program = programs[data[0] % (sizeof(programs) / sizeof(programs[0]))];

    std::vector<std::u16string> arguments(1);
    for (size_t i = 1; i < size && arguments.size() <= 64; ++i) {
        uint8_t b = data[i];
        if (b == 0) {
            arguments.emplace_back();
            continue;
        }
        char16_t c = b;
        if (b >= 0x80) {
            uint8_t next = i + 1 < size ? data[++i] : 0xE9;
            c = b == 0x80 ? char16_t(next ? next : 0xE9) : char16_t(b << 8 | next);
        }
        arguments.back() += c;
    }
    if (size == 1) arguments.clear();

    kx::wstr250 application;
    application.appendBytes(program, std::char_traits<char16_t>::length(program));
    kx::_textList list;
    std::vector<std::u16string> expected{startedAs(program)};
    bool producerQuoted = false;
    for (std::u16string& argument : arguments) {
        if (argument.size() > 500) argument.resize(500);
        list.append(kx::textView<char16_t>(argument.data(), argument.size()));
        expected.push_back(argument);
        producerQuoted = producerQuoted || (!argument.empty() && argument.front() == u'"');
    }
    if (list.count != static_cast<int>(arguments.size())) std::abort();

    kx::wstr1000 line = kx::buildCommandLine(application, list);
    if (line.length > 1000 || line.characters[line.length] != 0) std::abort();
    if (producerQuoted) return 0;

    kx::test::splitLine split = kx::test::splitCommandLine(std::u16string_view(line.characters, line.length));
    if (split.ambiguous) std::abort();
    if (line.length < 1000) {
        if (split.argv != expected) std::abort();
        return 0;
    }
    // Cut at the capacity: what was written whole still splits back; the argument that was cut
    // may come back shortened or changed, never more of them.
    if (split.argv.size() > expected.size() || split.argv[0] != expected[0]) std::abort();
    for (size_t i = 1; i + 1 < split.argv.size(); ++i)
        if (split.argv[i] != expected[i]) std::abort();
    return 0;
}
