#include "argument_lists.h"

#include "supervision/command_line.h"

namespace kx::test {

namespace {

const std::u16string plain = u"abcxyzABCXYZ0189-_.:=/%^&|<>(),;!@#$*+~`{}[]?";
const std::u16string foreign = u"\u00e9\u00fc\u00df\u00f1\u00f8\u0416\u0436\u4e2d\u6587\ud55c\u20ac";
const std::u16string smiley = u"\U0001F600";

} // namespace

std::u16string argumentGenerator::argument() {
    int roll = below(100);
    int length = roll < 5 ? 0 : roll < 80 ? below(12) + 1 : roll < 97 ? below(60) + 1 : below(400) + 100;
    std::u16string text;
    while (static_cast<int>(text.size()) < length) {
        int pick = below(100);
        if (pick < 45) text += plain[static_cast<std::size_t>(below(static_cast<int>(plain.size())))];
        else if (pick < 55) text += u' ';
        else if (pick < 59) text += u'\t';
        else if (pick < 69) text += u'"';
        else if (pick < 83) text.append(static_cast<std::size_t>(below(6) + 1), u'\\');
        else if (pick < 88) text += u'\'';
        else if (pick < 97) text += foreign[static_cast<std::size_t>(below(static_cast<int>(foreign.size())))];
        else text += smiley;
    }
    if (text.size() > 500) text.resize(500);
    if (!text.empty() && text[0] == u'"') text[0] = u'x';
    return text;
}

std::u16string argumentGenerator::application() {
    static const char16_t* const folders[] = {u"C:\\farm\\bin\\win64", u"C:\\Program Files\\Nimbar farm\\bin\\win64",
                                              u"C:/farm/bin/win64",  u"\\\\server\\share\\r\u00e9nder farm\\bin",
                                              u"D:\\\u4e2d\u6587\\x", u"C:\\a b/c d"};
    static const char16_t* const names[] = {u"kxClient.exe", u"kxServer.exe", u"my tool.exe", u"run.bat", u"x"};
    std::u16string path = folders[below(6)];
    path += u'\\';
    path += names[below(5)];
    bool blank = path.find(u' ') != std::u16string::npos;
    if (blank && below(4) == 0) path = u"\"" + path + u"\"";
    return path;
}

argumentList argumentGenerator::fittingList() {
    argumentList list;
    std::u16string program = application();
    list.application = fixedOf<250>(program);
    if (!program.empty() && program.front() == u'"') program = program.substr(1, program.size() - 2);
    for (char16_t& c : program)
        if (c == u'/') c = u'\\';
    std::vector<std::u16string> texts;
    for (int count = below(9); count > 0; --count) texts.push_back(argument());
    while (true) {
        list.arguments.clear();
        for (const std::u16string& text : texts) list.arguments.append(fixedOf<500>(text).view());
        if (buildCommandLine(list.application, list.arguments).length < 1000) break;
        texts.pop_back();
    }
    list.expected.push_back(program);
    list.expected.insert(list.expected.end(), texts.begin(), texts.end());
    return list;
}

std::string shown(const std::u16string& text) {
    std::string out = "<";
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c == u'\t') out += "\\t";
        else if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out + ">";
}

std::string shown(const std::vector<std::u16string>& texts) {
    std::string out;
    for (const std::u16string& text : texts) out += shown(text) + " ";
    return out;
}

} // namespace kx::test
