#include "http/request_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/copying_forms.hpp"
#include "text/percent_encoding.hpp"

namespace qrlabel::http {
namespace {

TEST(CleanPath, GivesTheCanonicalRootedForm) {
    struct Row {
        const char* name;
        std::string input;
        std::string want;
    };
    const Row rows[] = {
        {"empty is the root", "", "/"},
        {"root stays", "/", "/"},
        {"double slash is the root", "//", "/"},
        {"clean path stays", "/a/b", "/a/b"},
        {"trailing slash kept", "/a/b/", "/a/b/"},
        {"relative gets rooted", "a/b", "/a/b"},
        {"doubled slashes collapse", "/a//b///c", "/a/b/c"},
        {"dot segments go", "/a/./b/.", "/a/b"},
        {"dot segment at the end keeps no slash", "/a/.", "/a"},
        {"dot-dot climbs", "/static/../x", "/x"},
        {"dot-dot with trailing slash", "/a/b/../", "/a/"},
        {"dot-dot above the root stays at the root", "/../../etc/passwd", "/etc/passwd"},
        {"lone dot-dot", "/..", "/"},
        {"dots inside names stay", "/a.b/..c/c..", "/a.b/..c/c.."},
        {"three dots are a name", "/.../x", "/.../x"},
        {"decoded slash and dots climb", "/static/../../etc", "/etc"},
        {"backslash is an ordinary byte", "/static/..\\x", "/static/..\\x"},
        {"NUL is an ordinary byte", std::string("/a\0b", 4), std::string("/a\0b", 4)},
        {"static subtree", "/static/", "/static/"},
        {"dot-dots climb past names they follow", "/a/b/../../c", "/c"},
        {"each dot-dot takes one name", "/a/b/c/../x/../../y/", "/a/y/"},
        {"dot-dot and dot mixed", "/a/./../b/./c/..", "/b"},
        {"all names climbed", "/a/b/../..", "/"},
        {"dot-dot then name at the root", "/../a/../b", "/b"},
        {"relative with dot-dot", "a/../b", "/b"},
        {"trailing slash after a dot", "/a/./", "/a/"},
        {"dot-dot as the first name", "../a", "/a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cleanPath(row.input), row.want);
        EXPECT_EQ(cleanPath(row.want), row.want) << "a clean path must stay as it is";
        EXPECT_EQ(isCleanPath(row.input), row.input == row.want);
        EXPECT_TRUE(isCleanPath(row.want));
        std::string pieces;
        EXPECT_TRUE(forEachCleanPathPiece(row.input, [&](std::string_view piece) {
            pieces.append(piece);
            return true;
        }));
        EXPECT_EQ(pieces, row.want);
    }
}

TEST(CleanPath, IsCheckedWithoutMakingIt) {
    struct Row {
        const char* name;
        std::string input;
        bool want;
    };
    const Row rows[] = {
        {"root", "/", true},
        {"name", "/a", true},
        {"trailing slash", "/a/", true},
        {"empty", "", false},
        {"doubled slash at the end", "/a//", false},
        {"doubled slash first", "//a", false},
        {"dot at the end", "/a/.", false},
        {"dot-dot in the middle", "/a/../b", false},
        {"dot-dot as a trailing name", "/a/..", false},
        {"dot name with more", "/.a/..b/...", true},
        {"relative", "a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isCleanPath(row.input), row.want);
        EXPECT_EQ(isCleanPath(row.input), cleanPath(row.input) == row.input);
    }
}

TEST(EscapePath, EscapesEverythingThatCouldChangeMeaning) {
    struct Row {
        const char* name;
        std::string input;
        std::string want;
    };
    const Row rows[] = {
        {"plain path", "/static/a-b_c.d~e", "/static/a-b_c.d~e"},
        {"sub-delimiters stay", "/a:b@c!$&'()*+,;=", "/a:b@c!$&'()*+,;="},
        {"space and percent", "/a b%", "/a%20b%25"},
        {"query and fragment marks", "/a?b#c", "/a%3Fb%23c"},
        {"backslash cannot start a host", "/\\evil", "/%5Cevil"},
        {"control bytes", std::string("/\r\n\0", 4), "/%0D%0A%00"},
        {"non-ASCII", "/\xE4\xB8\xAD", "/%E4%B8%AD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(escapePath(row.input), row.want);
        // The round trip works because the percent sign is escaped too: "/a b%" becomes
        // "/a%20b%25" and decodes back to "/a b%".
        EXPECT_EQ(text::decodePercent(escapePath(row.input)), row.input);
    }
}

TEST(ParseRequestTarget, SplitsPathAndQuery) {
    struct Row {
        const char* name;
        std::string input;
        bool valid;
        std::string path;
        std::string query;
    };
    const Row rows[] = {
        {"origin form", "/a/b", true, "/a/b", ""},
        {"query kept raw", "/a%20b?x=%20y&z", true, "/a b", "x=%20y&z"},
        {"only the first question mark splits", "/a?b?c", true, "/a", "b?c"},
        {"empty query", "/a?", true, "/a", ""},
        {"encoded question mark is path", "/a%3Fb", true, "/a?b", ""},
        {"absolute form", "http://host:1243/x/y?q=1", true, "/x/y", "q=1"},
        {"absolute form without path", "http://host", true, "/", ""},
        {"absolute form with query only", "http://host?q", true, "/", "q"},
        {"asterisk", "*", false, "", ""},
        {"authority form", "host:443", false, "", ""},
        {"relative path", "a/b", false, "", ""},
        {"empty", "", false, "", ""},
        {"bad escape", "/a%zz", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<TargetParts> got = parseRequestTarget(row.input);
        ASSERT_EQ(got.has_value(), row.valid);
        std::string bytes = row.input;
        const std::optional<TargetView> inPlace = parseRequestTargetInPlace(bytes);
        ASSERT_EQ(inPlace.has_value(), row.valid);
        if (!got) continue;
        EXPECT_EQ(got->path, row.path);
        EXPECT_EQ(got->rawQuery, row.query);
        EXPECT_EQ(inPlace->path, row.path);
        EXPECT_EQ(inPlace->rawQuery, row.query);
        // Views of the bytes given, decoded where they are (a constant "/" for no path).
        const auto isWithinBytes = [&](std::string_view view) {
            return view.empty() || (view.data() >= bytes.data() &&
                                    view.data() + view.size() <= bytes.data() + bytes.size());
        };
        EXPECT_TRUE(isWithinBytes(inPlace->rawQuery));
        const bool isAbsoluteWithoutPath = inPlace->path == "/" && row.input.starts_with("http:");
        EXPECT_TRUE(isWithinBytes(inPlace->path) || isAbsoluteWithoutPath);
    }
}

}  // namespace
}  // namespace qrlabel::http
