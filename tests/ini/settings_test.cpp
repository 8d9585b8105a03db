/*
 * Checks the settings that come out of a configuration text, first through parseSettings on
 * strings and then through loadSettingsFrom on real files in a temporary directory. A row lists
 * only the fields that differ from the defaults; defaultsWith builds the full expected Settings
 * from them and fieldsOf makes both sides comparable. Since those defaults come from Settings
 * itself, one test also pins them to literal values.
 */
#include "settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qrlabel {
namespace {

// The tuple holds references into s, so it must not outlive the Settings it came from. Passing a
// temporary works inside one EXPECT_EQ, where it lives until the comparison is done. A field that
// is not listed here is not compared by these tests.
auto fieldsOf(const Settings& s) {
    return std::tie(s.QrHead, s.QrEnd, s.QrUrl, s.PcdnFile, s.WebJq);
}

// The fields that a row expects to differ from the defaults.
using Changes = std::vector<std::pair<std::string Settings::*, std::string>>;

Settings defaultsWith(const Changes& changes) {
    Settings settings;
    // Each entry is a pointer to a string member and its new value, so a field left out keeps its
    // default and, if one is listed twice, the later entry wins.
    for (const auto& [field, value] : changes) settings.*field = value;
    return settings;
}

struct Row {
    const char* name;
    std::string text;
    Changes want;
};

// The rows for void files put a valid "QrUrl = A" before the faulty line: if the parser kept what
// it had read so far, QrUrl would be "A" and the row would fail. In the ideographic space row the
// literal is split before "A B" because A is a hex digit and would be taken into the \x80 escape.
// The last row expects 100 x: one from the value as read and one from each of 99 passes.
const Row kRows[] = {
    {"empty text gives the defaults", "", {}},
    {"only comments give the defaults", "# QrUrl = A\n; QrUrl = B\n  # indented\n", {}},
    {"a bare word voids the file", "QrUrl = A\nQrHead = H\nbareword\n", {}},
    {"an empty header voids the file", "QrUrl = A\n[]\n", {}},
    {"a header without its bracket voids the file", "QrUrl = A\n[config\n", {}},
    {"a value opened with a backtick and never closed voids the file",
     "QrUrl = A\nQrHead = `abc\n\nmore\n",
     {}},
    {"the default section comes before [config]",
     "qrurl = A\n[config]\nQrUrl = B\n",
     {{&Settings::QrUrl, "A"}}},
    {"[config] is used when the default section lacks the key",
     "[CONFIG]\nQRURL = B\n",
     {{&Settings::QrUrl, "B"}}},
    {"white space inside the brackets belongs to the name", "[ config ]\nQrUrl = B\n", {}},
    {"[DEFAULT] is a section never read", "[DEFAULT]\nQrUrl = B\n", {}},
    {"[Default] re-opens the default section",
     "[config]\n[Default]\nQrUrl = B\n",
     {{&Settings::QrUrl, "B"}}},
    {"[dEFAULT] re-opens the default section", "[dEFAULT]\nQrUrl = B\n", {{&Settings::QrUrl, "B"}}},
    {"an inline comment after a space is cut", "QrHead = ab # note\n", {{&Settings::QrHead, "ab"}}},
    {"a semicolon opens an inline comment", "QrHead = ab;cd\n", {{&Settings::QrHead, "ab"}}},
    {"a fragment mark in an unquoted address is cut",
     "WebJq = http://cdn.example/jq.js#v1\n",
     {{&Settings::WebJq, "http://cdn.example/jq.js"}}},
    {"a fragment mark between backticks is kept",
     "WebJq = `http://cdn.example/jq.js#v1`\n",
     {{&Settings::WebJq, "http://cdn.example/jq.js#v1"}}},
    {"a colon is a delimiter", "QrUrl: B\n", {{&Settings::QrUrl, "B"}}},
    {"a later colon belongs to the value", "QrUrl = a:b\n", {{&Settings::QrUrl, "a:b"}}},
    {"double quotes keep the spaces between them",
     "QrHead = \"  A  \"\n",
     {{&Settings::QrHead, "  A  "}}},
    {"an unquoted value is trimmed", "QrHead =   A  \n", {{&Settings::QrHead, "A"}}},
    {"a third single quote keeps all quotes", "QrHead = 'a'b'\n", {{&Settings::QrHead, "'a'b'"}}},
    {"an empty value stays empty instead of the default",
     "PcdnFile =\n",
     {{&Settings::PcdnFile, ""}}},
    {"a final backslash continues the value", "QrHead = ab\\\ncd\n", {{&Settings::QrHead, "abcd"}}},
    {"an empty line ends a continued value and is consumed",
     "QrHead = ab\\\n\nQrEnd = z\n",
     {{&Settings::QrHead, "ab"}, {&Settings::QrEnd, "z"}}},
    {"a continued value at the end of the text",
     "QrHead = ab\\\ncd\\",
     {{&Settings::QrHead, "abcd"}}},
    {"a backtick value keeps the line break",
     "QrHead = `ab\ncd`\n",
     {{&Settings::QrHead, "ab\ncd"}}},
    {"a reference to a key of the same section",
     "QrUrl = A\nQrHead = %(QrUrl)s-x\n",
     {{&Settings::QrHead, "A-x"}, {&Settings::QrUrl, "A"}}},
    {"an unresolved reference stops the substitution",
     "QrUrl = A\nQrHead = %(none)s-%(QrUrl)s\n",
     {{&Settings::QrHead, "%(none)s-%(QrUrl)s"}, {&Settings::QrUrl, "A"}}},
    {"a reference in [config] falls back to the default section",
     "host = h.example\n[config]\nWebJq = http://%(host)s/jq.js\n",
     {{&Settings::WebJq, "http://h.example/jq.js"}}},
    {"a key given twice keeps the second value",
     "QrUrl = A\nQrUrl = B\n",
     {{&Settings::QrUrl, "B"}}},
    {"a UTF-8 byte-order mark does not hide the first key",
     "\xEF\xBB\xBFQrUrl = A\n",
     {{&Settings::QrUrl, "A"}}},
    {"an ideographic space is trimmed at both ends",
     "QrHead = \xE3\x80\x80"
     "A B\xE3\x80\x80\n",
     {{&Settings::QrHead, "A B"}}},
    {"CRLF line ends",
     "QrUrl = A\r\n[config]\r\nQrHead = B\r\n",
     {{&Settings::QrHead, "B"}, {&Settings::QrUrl, "A"}}},
    {"the default section wins even with an empty value",
     "QrUrl =\n[config]\nQrUrl = B\n",
     {{&Settings::QrUrl, ""}}},
    {"every key of the file",
     "QrHead=H\nQrEnd=E\nQrUrl=U\nPcdnFile=/p\nWebJq=http://j/\n",
     {{&Settings::QrHead, "H"},
      {&Settings::QrEnd, "E"},
      {&Settings::QrUrl, "U"},
      {&Settings::PcdnFile, "/p"},
      {&Settings::WebJq, "http://j/"}}},
    {"a default key referring to itself grows in all 99 passes",
     "QrHead = x%(QrHead)s\n",
     {{&Settings::QrHead, std::string(100, 'x') + "%(QrHead)s"}}},
};

TEST(ParseSettings, TextGivesSettings) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fieldsOf(parseSettings(row.text)), fieldsOf(defaultsWith(row.want)));
    }
}

TEST(ParseSettings, DefaultsAreTheDocumentedOnes) {
    const Settings settings = parseSettings("");
    // The values must stand in the order that fieldsOf uses. The right side holds plain C strings,
    // which are compared with the std::string fields by content.
    EXPECT_EQ(fieldsOf(settings),
              std::make_tuple("", "", "", "/etc/.velmora-id",
                              "http://libs.baidu.com/jquery/1.4.4/jquery.min.js"));
}

// Real files: what the system does with a path that is missing, a directory or empty.
class LoadSettingsFrom : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ini_settings_XXXXXX";
        // mkdtemp overwrites the six X in place, so it needs a writable string. dir_ is set only
        // once the directory exists, which keeps TearDown from being given the unfilled pattern.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // Binary mode keeps bytes such as CRLF as given. The temporary stream is closed at the end
        // of this statement, so the content is written out before a caller opens the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string dir_;
};

TEST_F(LoadSettingsFrom, UnreadablePathsGiveTheDefaults) {
    // Linux lets a directory be opened for reading and fails only at the read, so this row takes
    // another way to the defaults than the missing file does.
    ASSERT_EQ(::mkdir((dir_ + "/qrcode.conf").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string path;
    } rows[] = {
        {"missing file", dir_ + "/absent.conf"},
        {"directory in place of the file", dir_ + "/qrcode.conf"},
        {"empty file", write("empty.conf", "")},
        {"void file", write("void.conf", "QrUrl = A\n[config\n")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fieldsOf(loadSettingsFrom(row.path)), fieldsOf(Settings{}));
    }
}

TEST_F(LoadSettingsFrom, ReadsTheWholeFile) {
    const std::string path =
        write("qrcode.conf",
              "\xEF\xBB\xBF# device labels\r\n[config]\r\nQrHead = SN-\r\nQrUrl = "
              "`https://id.example/#`\r\nPcdnFile = /data/id\r\n");
    // QrEnd and WebJq are not in the file, so they are expected to keep their defaults.
    const Settings want = defaultsWith({{&Settings::QrHead, "SN-"},
                                        {&Settings::QrUrl, "https://id.example/#"},
                                        {&Settings::PcdnFile, "/data/id"}});
    EXPECT_EQ(fieldsOf(loadSettingsFrom(path)), fieldsOf(want));
}

}  // namespace
}  // namespace qrlabel
