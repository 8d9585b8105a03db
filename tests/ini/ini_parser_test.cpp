/*
 * Checks the INI parser from several sides: texts with one expected value each, texts that must be
 * refused, lines of several megabytes, and random bytes. A parse gives either a whole document or
 * nothing, so one bad line also voids the good ones before it.
 */
#include "ini/ini_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "ini/ini_references.hpp"

namespace qrlabel::ini {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

// One key's value as read, after parsing `text`; `want` nullopt means the key is absent.
struct ValueRow {
    const char* name;
    std::string text;
    // The stored name, already folded: "[S]" is looked up as "s". findSection makes no conversion
    // of its own.
    const char* section;
    std::string key;
    std::optional<std::string> want;
};

// How a value is read depends on how it starts and ends. Triple quotes or a backtick take the text
// up to the closing mark as it is, across lines if need be. Otherwise a backslash at the end of
// the line joins the next line on, even a header, and comment marks and quotes then stay. A plain
// value is cut at its comment mark and only afterwards loses one pair of matching quotes, so a # b
// in double quotes becomes a lone quote and the letter a.
const ValueRow kValueRows[] = {
    // Lines and encodings.
    {"UTF-16 mark FE FF is skipped", "\xFE\xFFkey = v\n", "default", "key", "v"},
    {"UTF-16 mark FF FE is skipped", "\xFF\xFEkey = v\n", "default", "key", "v"},
    {"a mark is skipped only at the very start", "\n\xFF\xFEkey = v\n", "default", "\xFF\xFEkey",
     "v"},
    {"only one UTF-8 mark is skipped", "\xEF\xBB\xBF\xEF\xBB\xBFkey = v\n", "default",
     "\xEF\xBB\xBFkey", "v"},
    {"a lone CR does not end a line", "key = a\rnext = b\n", "default", "key", "a\rnext = b"},
    {"no-break space before a key line", "\xC2\xA0\tkey = v\n", "default", "key", "v"},
    {"NUL bytes stay in the value", "key = a\0b\n"s, "default", "key", "a\0b"s},
    {"a NUL byte is part of the key name", "k\0y = v\n"s, "default", "k\0y"s, "v"},
    // Headers.
    {"a header name runs to the last bracket", "[a]b]\nkey = v\n", "a]b", "key", "v"},
    {"text after the last bracket is ignored", "[config] ; note\nkey = v\n", "config", "key", "v"},
    {"a header keeps inner white space", "[ sec ]\nkey = v\n", " sec ", "key", "v"},
    {"a repeated header continues its section", "[s]\na = 1\n[t]\n[S]\nb = 2\n", "s", "a", "1"},
    {"[DEFAULT] keeps its keys apart", "key = d\n[DEFAULT]\nkey = D\n", "default", "key", "d"},
    {"CRLF after a header", "[sec]\r\nkey = v\r\n", "sec", "key", "v"},
    // Key names.
    {"the first delimiter ends the name", "a:b = c\n", "default", "a", "b = c"},
    {"a name is trimmed and folded", "  Mixed Case \t= v\n", "default", "mixed case", "v"},
    {"a backtick name may hold delimiters", "`a=b:c` = v\n", "default", "a=b:c", "v"},
    {"text between a quoted name and the delimiter is ignored", "`a` junk = v\n", "default", "a",
     "v"},
    {"a double-quoted name is trimmed", "\" a=b \" : v\n", "default", "a=b", "v"},
    {"a triple-quoted name may hold double quotes", "\"\"\"a\"=b\"\"\" = v\n", "default", "a\"=b",
     "v"},
    {"a triple-quoted name closes at the next three quotes", "\"\"\"a\"\"\"b\"\"\"=v\n", "default",
     "a", "v"},
    // Values.
    {"an empty value", "key =\n", "default", "key", ""},
    {"a value of white space only", "key = \t\r\n", "default", "key", ""},
    {"triple quotes keep everything on one line", "key = \"\"\" a # b ; c \"\"\" tail\n", "default",
     "key", " a # b ; c "},
    {"triple quotes close at the last three quotes", "key = \"\"\"a\"\"\"b\"\"\"\n", "default",
     "key", "a\"\"\"b"},
    {"an empty triple-quoted value", "key = \"\"\"\"\"\"\n", "default", "key", ""},
    {"triple quotes over several lines keep CRLF",
     "key = \"\"\"first  \r\n  second\r\nthird\"\"\" ignored\r\nafter = x\r\n", "default", "key",
     "first  \r\n  second\r\nthird"},
    {"a backtick value on one line is taken exactly", "key = ` a ; b `\n", "default", "key",
     " a ; b "},
    {"a backtick value closes at the last backtick of its closing line", "key = `a\nb`c`d\n",
     "default", "key", "a\nb`c"},
    {"lines inside a quoted value are not parsed", "key = `a\n[x\nbare\n`\nnext = 1\n", "default",
     "key", "a\n[x\nbare\n"},
    {"one pair of single quotes is stripped", "key = ' a '\n", "default", "key", " a "},
    {"an empty pair of quotes", "key = ''\n", "default", "key", ""},
    {"a lone quote stays", "key = '\n", "default", "key", "'"},
    {"mixed quotes stay", "key = 'a\"\n", "default", "key", "'a\""},
    {"quotes are stripped after the comment is cut", "key = \"a\" # c\n", "default", "key", "a"},
    {"quotes do not protect a comment mark", "key = \"a # b\"\n", "default", "key", "\"a"},
    {"a comment mark at the start empties the value", "key = #x\n", "default", "key", ""},
    {"continued lines are trimmed and joined", "key = a \\\n  b \\\n c\n", "default", "key",
     "a b c"},
    {"a continued value keeps comment marks and quotes", "key = 'a#\\\nb;c'\n", "default", "key",
     "'a#b;c'"},
    {"a continuation swallows a header line", "key = a\\\n[sec]\nnext = 1\n", "default", "key",
     "a[sec]"},
    {"the line after a continued value is read again", "key = a\\\n[sec]\nnext = 1\n", "default",
     "next", "1"},
    {"a continued value at the end of the text", "key = a\\\nb\\", "default", "key", "ab"},
    {"a continued value ended by the text", "key = a\\", "default", "key", "a"},
    {"the last of a repeated key wins", "key = 1\nKEY = 2\n", "default", "key", "2"},
    {"a header with no keys holds none", "[empty]\n", "empty", "key", std::nullopt},
};

TEST(ParseIni, KeyLinesGiveTheirValues) {
    for (const ValueRow& row : kValueRows) {
        SCOPED_TRACE(row.name);
        const std::optional<IniDocument> document = parseIni(row.text);
        ASSERT_TRUE(document.has_value());
        const IniDocument::KeyValues* section = document->findSection(row.section);
        // A header makes its section even with no keys under it, as the "[empty]" row needs, so
        // null is a failure for every row.
        ASSERT_NE(section, nullptr);
        const auto key = section->find(row.key);
        // An absent key must not look like an empty value: "key =" gives an empty string,
        // "[empty]" gives nullopt.
        const std::optional<std::string> got =
            key == section->end() ? std::nullopt : std::optional(key->second);
        EXPECT_EQ(got, row.want);
    }
}

// The exact spelling DEFAULT makes a separate section; dEFAULT folds to default, the same section
// that takes keys standing before any header.
TEST(ParseIni, DefaultHeaderCasesNameTwoSections) {
    const std::optional<IniDocument> document =
        parseIni("[DEFAULT]\nkey = upper\n[dEFAULT]\nkey = mixed\n");
    ASSERT_TRUE(document.has_value());
    // The exact comparison in findSection is what lets the capitalised section be seen here.
    EXPECT_EQ(document->findSection("DEFAULT")->at("key"), "upper");
    EXPECT_EQ(document->findSection("default")->at("key"), "mixed");
    // Lookups fold the name, so the capitalised section is out of reach.
    EXPECT_EQ(*document->findValue("DEFAULT", "key"), "mixed");
}

struct VoidRow {
    const char* name;
    std::string text;
};

// Headers and quoted names must close on their own line, and a name must not be empty after
// trimming, so a double-quoted name of spaces fails too. A quoted value may run over lines but has
// to close before the text ends; an open one voids the document, unlike a trailing backslash,
// which simply ends its value. A delimiter inside quotes does not count: a=b in backticks is a
// name with no delimiter after it.
const VoidRow kVoidRows[] = {
    {"a bare word", "key = v\nword\n"},
    {"a bare word on the last line", "key = v\nword"},
    {"a header without a closing bracket", "[sec\n"},
    {"a header closed on the next line", "[sec\n]\n"},
    {"an empty header", "[]\n"},
    {"an empty header with trailing text", "[] x\n"},
    {"a line starting with an equals sign", "= v\n"},
    {"a line starting with a colon", "  : v\n"},
    {"an empty double-quoted name", "\"\" = v\n"},
    {"a double-quoted name of white space", "\"  \" = v\n"},
    {"an empty backtick name", "`` = v\n"},
    {"a double-quoted name without its closing quote", "\"key = v\n"},
    {"a backtick name without its closing quote", "`key = v\n"},
    {"a quoted name closed on a later line", "`key\n` = v\n"},
    {"a delimiter only inside the quoted name", "`a=b`\n"},
    // Six characters or fewer, line break included: the name opens with one double quote,
    // which the second one closes, so the name is empty.
    {"a short line starting with three double quotes", "\"\"\"=x\n"},
    {"an unclosed triple-quoted name", "\"\"\"key = v\n"},
    {"a triple-quoted value never closed", "key = \"\"\"abc\nmore\n"},
    {"a triple-quoted value opened on the last line", "key = \"\"\""},
    {"a backtick value never closed", "key = `abc\n"},
    {"a void line after good ones", "[config]\nQrUrl = A\nQrHead = B\n=\n"},
};

TEST(ParseIni, VoidingLinesVoidTheWholeText) {
    for (const VoidRow& row : kVoidRows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(parseIni(row.text).has_value());
    }
}

TEST(ParseIni, MultiMegabyteLinesAreReadWhole) {
    // 8388608 letters, enough to show up a fixed line buffer. The same run serves as comment,
    // plain value, section name and both lines of a backtick value.
    const std::string big(8u << 20, 'a');
    const std::optional<IniDocument> document = parseIni(
        "# " + big + "\nkey = " + big + "\n[" + big + "]\nkey = `" + big + "\n" + big + "`\n");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->findValue("default", "key")->size(), big.size());
    // Two runs and the line feed between them, which the backtick value keeps: 16777217 bytes.
    EXPECT_EQ(document->findValue(big, "key")->size(), 2 * big.size() + 1);
    // Refusals must hold at this size too: first a header that never closes, then a bare word.
    EXPECT_FALSE(parseIni("[" + big).has_value());
    EXPECT_FALSE(parseIni(big).has_value());
}

// Random bytes, weighted towards the characters the dialect gives a meaning: whatever comes
// out, the parser stops, and every stored key name is non-empty and folded.
TEST(ParseIni, BinaryJunkNeverBreaksTheParser) {
    // The last two letters stand in a literal of their own because A and a are hex digits and
    // would be read into the \x80 before them. The suffix covers the joined literal, so the NUL
    // inside it does not cut off what follows.
    const std::string alphabet =
        "[]=:#;\"`'\\%()s \t\r\n\0\xEF\xBB\xBF\xFE\xFF\xE3\x80"
        "Aa"s;
    // A fixed seed with plain remainders, not a library distribution, gives the same texts with
    // any standard library, so a failing round can be run again.
    std::mt19937 random(20261215);
    int parsed = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, '\0');
        for (char& c : text) {
            // About one byte in four may have any value; the others come from the alphabet, to
            // reach the parser's special cases more often.
            c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                  : alphabet[random() % alphabet.size()];
        }
        const std::optional<IniDocument> document = parseIni(text);
        // Refusal is a fair outcome for junk, so only texts that parse are looked into.
        if (!document) continue;
        ++parsed;
        for (const char* section : {"default", "config"}) {
            const IniDocument::KeyValues* keys = document->findSection(section);
            if (keys == nullptr) continue;
            for (const auto& [name, value] : *keys) {
                EXPECT_FALSE(name.empty());
                // Folding a stored name again must change nothing, or lookups, which fold the name
                // they are given, could not reach it. The value is then resolved just to see that
                // the call returns.
                EXPECT_EQ(foldCase(name), name);
                (void)resolveValue(*document, section, name);
            }
        }
    }
    EXPECT_GT(parsed, 0);  // the junk reached the key and value paths, not only the void ones
}

}  // namespace
}  // namespace qrlabel::ini
