/*
 * Checks the name rules behind the INI document: how names are folded to lower case, which section
 * name escapes folding, and how lookups fold what they are given, so that differently cased
 * spellings reach the same value.
 */
#include "ini/ini_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::ini {
namespace {

struct FoldRow {
    const char* name;
    std::string input;
    std::string want;
};

// Folding can change the length in bytes, so a result may not fit the input's size: the Kelvin
// sign shrinks from three bytes to one, and U+023A grows from two to three. Bytes that form no
// valid UTF-8 pass through, while the ASCII letters around them still fold.
const FoldRow kFoldRows[] = {
    {"ASCII letters", "QrUrl-PCDNFILE_09", "qrurl-pcdnfile_09"},
    {"Latin-1 letters", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
    {"Greek capital sigma", "\xCE\xA3", "\xCF\x83"},
    {"Cyrillic", "\xD0\x9A\xD0\x98", "\xD0\xBA\xD0\xB8"},  // КИ
    {"dotted capital I folds to i", "CONF\xC4\xB0G", "config"},
    {"Kelvin sign folds to k", "\xE2\x84\xAA", "k"},
    {"Latin capital A with stroke grows to three bytes", "\xC8\xBA", "\xE2\xB1\xA5"},
    {"four-byte Deseret letter", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
    {"sharp s and CJK have no other case", "\xC3\x9F\xE4\xB8\xAD", "\xC3\x9F\xE4\xB8\xAD"},
    {"bytes that are not UTF-8 are kept", "A\xFF\xC3(\xC0\xC1Z", "a\xFF\xC3(\xC0\xC1z"},
    {"a truncated sequence is kept", "A\xC3", "a\xC3"},
    {"an overlong form of 'A' is kept", "\xC1\x81", "\xC1\x81"},
};

TEST(FoldCase, FoldsToLowerCase) {
    for (const FoldRow& row : kFoldRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(foldCase(row.input), row.want);
    }
}

TEST(StoredSectionName, OnlyExactDefaultStaysCapitalised) {
    // DEFAULT, byte for byte, names a section of its own; another casing, or even a trailing
    // space, brings back the usual folding.
    const FoldRow rows[] = {
        {"DEFAULT stays", "DEFAULT", "DEFAULT"},
        {"dEFAULT is the default section", "dEFAULT", "default"},
        {"Default is the default section", "Default", "default"},
        {"DEFAULT with a space is folded", "DEFAULT ", "default "},
        {"Config", "Config", "config"},
    };
    for (const FoldRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(storedSectionName(row.input), row.want);
    }
}

TEST(IniDocument, LookupFoldsBothNames) {
    IniDocument document;
    // Both spellings fold to qrurl, so the second call replaces the first value.
    document.setValue("config", "QrUrl", "A");
    document.setValue("config", "QRURL", "B");
    // A missing name gives a null pointer, so this stops the test before the dereference below.
    ASSERT_NE(document.findValue("CONFIG", "qrUrl"), nullptr);
    EXPECT_EQ(*document.findValue("CONFIG", "qrUrl"), "B");
    EXPECT_EQ(document.findValue("config", "QrHead"), nullptr);
    EXPECT_EQ(document.findValue("other", "QrUrl"), nullptr);
    EXPECT_NE(document.findSection("default"), nullptr);  // always there, even when empty
}

}  // namespace
}  // namespace qrlabel::ini
