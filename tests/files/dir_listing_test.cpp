/*
 * Checks how a directory becomes an HTML page: readDirectory turns an open descriptor into sorted
 * entries, formatRelativeReference and formatListingLine turn names into links, and
 * writeDirectoryListing sends the whole block. The formatting tests use made-up names, while the
 * reading test works on a real temporary tree with symbolic links.
 */
#include "files/dir_listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/recording_response_writer.hpp"
#include "sys/unique_fd.hpp"
#include "temp_tree.hpp"

namespace qrlabel::files {
namespace {

using http::RecordingResponseWriter;

// Names are escaped byte by byte, so one Chinese character gives three escapes. A name with a
// colon gets "./" in front, since a browser would otherwise read the part before the colon as a
// scheme.
TEST(DirListing, MakesReferencesThatNameTheEntry) {
    struct Row {
        const char* name;
        const char* entry;
        const char* want;
    };
    const Row rows[] = {
        {"plain", "a-b_c.d~e", "a-b_c.d~e"},
        {"query and fragment", "a?b#c", "a%3Fb%23c"},
        {"percent", "100%", "100%25"},
        {"space and quotes", "a b\"c'", "a%20b%22c%27"},
        {"markup", "<x>&y", "%3Cx%3E%26y"},
        {"backslash", "a\\b", "a%5Cb"},
        {"non-ASCII", "标", "%E6%A0%87"},
        {"colon would be a scheme", "javascript:alert(1)", "./javascript:alert%281%29"},
        {"colon later", "a:b", "./a:b"},
        {"at sign", "a@b", "a@b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatRelativeReference(row.entry), row.want);
    }
}

// The same name is escaped twice in different ways: percent-encoded in the href and HTML-escaped
// in the text. Directories get a slash in both places.
TEST(DirListing, FormatsOneLinkPerEntry) {
    EXPECT_EQ(formatListingLine({"a&b c", false}), "<a href=\"a%26b%20c\">a&amp;b c</a>\n");
    EXPECT_EQ(formatListingLine({"sub", true}), "<a href=\"sub/\">sub/</a>\n");
    EXPECT_EQ(formatListingLine({"x:\"y", true}), "<a href=\"./x:%22y/\">x:&#34;y/</a>\n");
}

using DirListingTree = TempTree;

TEST_F(DirListingTree, ReadsEntriesSortedByByteOrder) {
    makeFile("d/b.txt", "");
    makeFile("d/B.txt", "");
    makeFile("d/\xC3\xA9.txt", "");
    makeFile("d/a b", "");
    makeDir("d/sub");
    makeDir("d/Zed");
    // Links are followed to decide whether an entry is a directory. The dangling one stays in the
    // list as a non-directory.
    ASSERT_EQ(::symlink("sub", path("d/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("b.txt", path("d/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("missing", path("d/dangling").c_str()), 0);

    const sys::UniqueFd dir(::open(path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    const auto entries = readDirectory(dir.get());
    ASSERT_TRUE(entries);
    // Bytes compare as unsigned values: capitals come before small letters, and the name starting
    // with 0xC3 comes last.
    const std::vector<DirEntry> want = {
        {"B.txt", false},        {"Zed", true},       {"a b", false},
        {"b.txt", false},        {"dangling", false}, {"link-to-dir", true},
        {"link-to-file", false}, {"sub", true},       {"\xC3\xA9.txt", false},
    };
    EXPECT_EQ(*entries, want);
    // The descriptor stays usable: reading again gives the same list.
    EXPECT_EQ(readDirectory(dir.get()), entries);
}

TEST(DirListing, WritesOnePreformattedBlock) {
    RecordingResponseWriter response;
    writeDirectoryListing(response, {{"a<b", false}, {"sub", true}});
    EXPECT_EQ(response.statusCode(), 200u);
    EXPECT_EQ(response.headerValue("Content-Type"), "text/html; charset=utf-8");
    const std::string& body = response.body;
    const auto pre = body.find("<pre>\n");
    ASSERT_NE(pre, std::string::npos);
    // Taking the body to its end also proves that nothing follows the closing tag.
    EXPECT_EQ(body.substr(pre),
              "<pre>\n<a href=\"a%3Cb\">a&lt;b</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n");
    EXPECT_EQ(body.find("<pre>", pre + 1), std::string::npos);
}

}  // namespace
}  // namespace qrlabel::files
