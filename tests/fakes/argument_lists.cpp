/*
 * Random inputs for the command-line tests, all drawn from one seeded mt19937 through below, so
 * one seed always gives the same sequence. argument draws a length and fills it with weighted
 * kinds of characters; application combines a fixed folder and name. fittingList joins both with
 * the results a splitter should return, dropping arguments until buildCommandLine's line is under
 * 1000 characters. The shown overloads render texts as UTF-8 for failure messages.
 */
#include "argument_lists.h"

#include "base/code_page.h"
#include "supervision/command_line.h"

namespace kx::test {

namespace {

const std::u16string plain = u"abcxyzABCXYZ0189-_.:=/%^&|<>(),;!@#$*+~`{}[]?";
const std::u16string foreign = u"\u00e9\u00fc\u00df\u00f1\u00f8\u0416\u0436\u4e2d\u6587\ud55c\u20ac";
const std::u16string smiley = u"\U0001F600";

} // namespace

std::u16string argumentGenerator::argument() {
    int roll = below(100);
    // Length: 5 percent empty, 75 percent 1 to 12, 17 percent 1 to 60 and 3 percent 100 to 499
    // characters.
    int length = roll < 5 ? 0 : roll < 80 ? below(12) + 1 : roll < 97 ? below(60) + 1 : below(400) + 100;
    std::u16string text;
    // Filling can overshoot the drawn length, by up to six backslashes in one run or a two-unit
    // smiley. 331 then cuts the result to the 500 characters the text list holds per argument.
    while (static_cast<int>(text.size()) < length) {
        int pick = below(100);
        // Weights out of 100: plain 45, blank 10, tab 4, double quote 10, a run of 1 to 6
        // backslashes 14, apostrophe 5, foreign character 9, smiley 3.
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
    // Keeps the header's promise that no argument begins with a double quote.
    if (!text.empty() && text[0] == u'"') text[0] = u'x';
    return text;
}

std::u16string argumentGenerator::application() {
    static const char16_t* const folders[] = {u"C:\\farm\\bin\\win64", u"C:\\Program Files\\Nimbar farm\\bin\\win64",
                                              u"C:/farm/bin/win64",  u"\\\\server\\share\\r\u00e9nder farm\\bin",
                                              u"D:\\\u4e2d\u6587\\x", u"C:\\a b/c d"};
    static const char16_t* const names[] = {u"kxClient.exe", u"kxServer.exe", u"my tool.exe", u"run.bat", u"x"};
    // below(6) and below(5) match the sizes of the two arrays; adding a folder or name needs the
    // count changed too.
    std::u16string path = folders[below(6)];
    path += u'\\';
    path += names[below(5)];
    bool blank = path.find(u' ') != std::u16string::npos;
    // Quoting only happens when the path contains a blank, and then in one draw of four.
    if (blank && below(4) == 0) path = u"\"" + path + u"\"";
    return path;
}

argumentList argumentGenerator::fittingList() {
    argumentList list;
    std::u16string program = application();
    list.application = fixedOf<250>(program);
    // The expected program drops the surrounding quotes and turns "/" into "\". list.application
    // keeps the path exactly as drawn.
    if (!program.empty() && program.front() == u'"') program = program.substr(1, program.size() - 2);
    for (char16_t& c : program)
        if (c == u'/') c = u'\\';
    std::vector<std::u16string> texts;
    // From zero to eight arguments.
    for (int count = below(9); count > 0; --count) texts.push_back(argument());
    while (true) {
        list.arguments.clear();
        // The list is rebuilt from scratch each round, each text cut at 500 as listOf does, so
        // list and expected always hold the same arguments.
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
    // A tab's byte stands for nothing else in UTF-8.
    for (char c : utf8Of(textView<char16_t>(text.data(), text.size()))) {
        if (c == '\t') out += "\\t";
        else out += c;
    }
    return out + ">";
}

std::string shown(const std::vector<std::u16string>& texts) {
    std::string out;
    // Each text is followed by a blank, the last one too.
    for (const std::u16string& text : texts) out += shown(text) + " ";
    return out;
}

} // namespace kx::test
