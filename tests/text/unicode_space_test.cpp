/*
 * Checks trimming of Unicode white space at both ends and at one end only. White space is
 * recognised by whole UTF-8 characters, so a trim must never remove part of one, and it stops at
 * the first character that is not white space or is not valid.
 */
#include "text/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::text {
namespace {

TEST(TrimUnicodeSpace, Table) {
    struct Row {
        const char* name;
        std::string input;
        std::string want;
    };
    // U+3000 is the bytes E3 80 80, which go together or not at all: the cut-off E3 80 at the end
    // stays. In "x\x80 " the space goes and the stray 0x80 then stops the trim.
    const Row rows[] = {
        {"empty", "", ""},
        {"ascii space and controls", " \t\r\n\v\fab c\n", "ab c"},
        {"only space", " \n\t", ""},
        {"ideographic space both ends", "\u3000ab\u3000", "ab"},
        {"no-break space, NEL, en quad, narrow nbsp", "\u00a0\u0085\u2000x\u202f\u205f", "x"},
        {"hair space, the last of the U+2000 block, at both ends", "\u200ax\u2009\u200a", "x"},
        {"ogham space mark, line and paragraph separators", "\u1680\u2028x\u2029", "x"},
        {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
        {"file separator 0x1c is not white space", "\x1cx\x1c", "\x1cx\x1c"},
        {"invalid byte stops the trim", " \xff x \xfe ", "\xff x \xfe"},
        {"overlong space is not white space", "\xc0\xa0x", "\xc0\xa0x"},
        {"truncated ideographic space at end", "x\xe3\x80", "x\xe3\x80"},
        {"lone continuation byte before space", "x\x80 ", "x\x80"},
        {"inner space kept", " a \n b ", "a \n b"},
        {"NUL is not white space", std::string("\0x\0", 3), std::string("\0x\0", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trimUnicodeSpace(row.input), row.want);
    }
}

TEST(TrimUnicodeSpace, OneSidedTrims) {
    // The space at the other end must survive each one-sided trim.
    EXPECT_EQ(trimLeadingUnicodeSpace("\u3000 a "), "a ");
    EXPECT_EQ(trimTrailingUnicodeSpace(" a \u3000"), " a");
}

}  // namespace
}  // namespace qrlabel::text
