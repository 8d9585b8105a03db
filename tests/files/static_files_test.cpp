#include "files/static_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "http/http_date.hpp"
#include "http/router.hpp"
#include "server/request_parser.hpp"
#include "support/recording_response_writer.hpp"
#include "temp_tree.hpp"

namespace qrlabel::files {
namespace {

using namespace std::string_literals;
using http::formatHttpDate;
using http::RecordingResponseWriter;
using Headers = std::vector<std::pair<beast::http::field, std::string>>;

// Files made without an explicit time are expected to carry this one, so it has to agree with the
// default that makeFile uses.
constexpr std::int64_t kMtime = 1700000000;
const std::string kMtimeText = formatHttpDate(kMtime);

// Resolves a path-only relative reference (with an optional query) against an absolute
// path, as a browser does (RFC 3986, section 5.2): merge, then remove dot segments.
std::string resolveReference(const std::string& basePath, const std::string& reference) {
    // The query is cut off first, so that slashes or dots in it are not treated as path segments.
    const std::size_t q = reference.find('?');
    const std::string refPath = reference.substr(0, q);
    const std::string query = q == std::string::npos ? "" : reference.substr(q);
    // Keeps the base up to and including its last slash. For "/static/a.txt/" and "../a.txt" this
    // gives "/static/a.txt/../a.txt", which the loop reduces to "/static/a.txt".
    std::string merged = basePath.substr(0, basePath.rfind('/') + 1) + refPath;
    std::vector<std::string> out;
    // Skips the leading slash, so basePath must be absolute.
    std::size_t start = 1;
    // Equality is allowed so that a trailing slash yields one more, empty segment. "/static/sub/"
    // becomes "static", "sub" and "", and joining them restores the final slash.
    while (start <= merged.size()) {
        std::size_t slash = merged.find('/', start);
        if (slash == std::string::npos) slash = merged.size();
        const std::string segment = merged.substr(start, slash - start);
        const bool last = slash == merged.size();
        if (segment == "..") {
            // Going up from the root has nothing to remove and is silently dropped.
            if (!out.empty()) out.pop_back();
            // A path that ends in a dot segment names a directory, and the empty segment gives the
            // result its closing slash.
            if (last) out.emplace_back();
        } else if (segment == ".") {
            if (last) out.emplace_back();
        } else {
            out.push_back(segment);
        }
        start = slash + 1;
    }
    std::string result;
    for (const std::string& s : out) result += "/" + s;
    return (result.empty() ? "/" : result) + query;
}

// Decodes in a single pass, so an escaped percent sign is not decoded again. A percent sign
// without two characters after it is copied as it stands; otherwise those two are expected to be
// hex digits.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

class StaticFiles : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        makeDir("static");
    }

    RecordingResponseWriter serve(const std::string& target, const Headers& headers = {},
                                  beast::http::verb method = beast::http::verb::get,
                                  const std::string& query = "") {
        // The fields reach the handler as they would from a client: through the parser, which
        // keeps those the handler declares and no other.
        std::string block =
            std::string(beast::http::to_string(method)) + " / HTTP/1.1\r\nHost: x\r\n";
        for (const auto& [name, value] : headers)
            block += std::string(beast::http::to_string(name)) + ": " + value + "\r\n";
        block += "\r\n";
        server::RequestParser parser(kStaticFileFields);
        EXPECT_EQ(parser.parseHead(block, false), server::RequestParser::HeadOutcome::ok);
        const http::Request request{parser.head(), kStaticFileFields, target, query};
        RecordingResponseWriter response;
        serveStaticFiles(response, request, path("static"), "/static/");
        EXPECT_EQ(response.lateStatusCalls, 0);
        return response;
    }
};

// Compares the full body, newline included, and the two headers that keep a browser from guessing
// another type for the message.
void expectErrorReply(const RecordingResponseWriter& r, unsigned status, const char* body) {
    EXPECT_EQ(r.statusCode(), status);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.headerValue("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.headerValue("X-Content-Type-Options"), "nosniff");
}

TEST(StaticFilesErrors, MapsErrnoToStatus) {
    struct Row {
        const char* name;
        int errnum;
        beast::http::status want;
    };
    const Row rows[] = {
        {"ENOENT", ENOENT, beast::http::status::not_found},
        {"ENOTDIR", ENOTDIR, beast::http::status::not_found},
        {"EACCES", EACCES, beast::http::status::forbidden},
        {"EPERM", EPERM, beast::http::status::forbidden},
        {"ELOOP", ELOOP, beast::http::status::internal_server_error},
        {"EMFILE", EMFILE, beast::http::status::internal_server_error},
        {"ENAMETOOLONG", ENAMETOOLONG, beast::http::status::internal_server_error},
        {"EIO", EIO, beast::http::status::internal_server_error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(statusForOpenError(row.errnum).status(), row.want);
    }
}

TEST_F(StaticFiles, ServesAFileWithItsHeaders) {
    makeFile("static/app.css", "body{}\n");
    const auto r = serve("/static/app.css");
    EXPECT_EQ(r.statusCode(), 200u);
    EXPECT_EQ(r.body, "body{}\n");
    EXPECT_EQ(r.headerValue("Content-Type"), "text/css; charset=utf-8");
    // Six visible characters and the newline.
    EXPECT_EQ(r.headerValue("Content-Length"), "7");
    EXPECT_EQ(r.headerValue("Last-Modified"), kMtimeText);
    EXPECT_EQ(r.headerValue("Accept-Ranges"), "bytes");
}

// The method plays no part for an unconditional request. Even HEAD gets the body written to the
// response here, so leaving it out is not the job of this handler.
TEST_F(StaticFiles, ServesEveryMethodAlike) {
    makeFile("static/a.txt", "hello");
    for (beast::http::verb method :
         {beast::http::verb::post, beast::http::verb::put, beast::http::verb::delete_,
          beast::http::verb::options, beast::http::verb::head}) {
        SCOPED_TRACE(std::string(beast::http::to_string(method)));
        const auto r = serve("/static/a.txt", {}, method);
        EXPECT_EQ(r.statusCode(), 200u);
        EXPECT_EQ(r.body, "hello");
    }
}

TEST_F(StaticFiles, SniffsTypeWithoutKnownExtension) {
    // The newline in front of the doctype must not hide it from sniffing.
    makeFile("static/page", "\n<!DOCTYPE html><p>x");
    // An extension without a known type has to fall back to the content just like a missing one.
    makeFile("static/blob.bin", "\x89PNG\r\n\x1A\n...");
    makeFile("static/notes", "plain words");
    makeFile("static/empty", "");
    EXPECT_EQ(serve("/static/page").headerValue("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(serve("/static/blob.bin").headerValue("Content-Type"), "image/png");
    EXPECT_EQ(serve("/static/notes").headerValue("Content-Type"), "text/plain; charset=utf-8");
    const auto empty = serve("/static/empty");
    EXPECT_EQ(empty.statusCode(), 200u);
    EXPECT_EQ(empty.headerValue("Content-Length"), "0");
    EXPECT_EQ(empty.body, "");
}

// Up to 16 KiB a regular file is read once and written as body bytes, which the server sends
// with the headers; the one read gives the sniffed type too. Beyond, and for ranges, the file
// goes to writeFile() for sendfile().
TEST_F(StaticFiles, WritesSmallFilesAsBodyBytesAndLargerOnesAsFiles) {
    struct Row {
        const char* name;
        std::size_t size;
        Headers headers;
        int wantFileWrites;
    };
    const Row rows[] = {
        {"empty", 0, {}, 0},
        {"one byte", 1, {}, 0},
        {"past the sniffed bytes", 513, {}, 0},
        {"16 KiB", 16384, {}, 0},
        {"16 KiB and a byte", 16385, {}, 1},
        {"a range of a small file", 100, {{beast::http::field::range, "bytes=10-19"}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string content = "<!DOCTYPE html>";
        content.resize(row.size, 'x');
        makeFile("static/page", content);
        const auto r = serve("/static/page", row.headers);
        EXPECT_EQ(r.fileWrites, row.wantFileWrites);
        if (row.headers.empty()) {
            EXPECT_EQ(r.statusCode(), 200u);
            EXPECT_EQ(r.body, content);
            EXPECT_EQ(r.sentHeader("Content-Length"), std::to_string(row.size));
            EXPECT_EQ(r.sentHeader("Content-Type"),
                      row.size < 15 ? "text/plain; charset=utf-8" : "text/html; charset=utf-8");
        } else {
            EXPECT_EQ(r.statusCode(), 206u);
            EXPECT_EQ(r.body, content.substr(10, 10));
        }
        EXPECT_EQ(r.sentHeader("Accept-Ranges"), "bytes");
        EXPECT_EQ(r.sentHeader("Last-Modified"), kMtimeText);
    }
}

// A modification time of zero counts as unknown. The request carries a date long after it, which
// would otherwise give 304, yet the file is sent in full.
TEST_F(StaticFiles, OmitsLastModifiedForTimeZero) {
    makeFile("static/old.txt", "x", 0);
    const auto r = serve("/static/old.txt", {{beast::http::field::if_modified_since, kMtimeText}});
    EXPECT_EQ(r.statusCode(), 200u);
    EXPECT_FALSE(r.hasHeader("Last-Modified"));
}

TEST_F(StaticFiles, AnswersMissingNamesWith404) {
    makeFile("static/a.txt", "x");
    // Covers a missing file, a regular file used as a directory, and a missing directory with a
    // trailing slash.
    for (const char* p : {"/static/missing", "/static/a.txt/more", "/static/no/such/dir/"}) {
        SCOPED_TRACE(p);
        expectErrorReply(serve(p), 404, "404 page not found\n");
    }
}

// A name the system cannot take gets what opening it would give, 500, whether the system or
// the handler refuses it: a long one is refused before any copy of it is made.
TEST_F(StaticFiles, AnswersNamesTooLongForTheSystemWith500) {
    const std::string root = path("static");
    // A name below the root whose file path, "<root>/<name>", takes `size` bytes.
    const auto nameOfPathSize = [&](std::size_t size) {
        std::string name(size - root.size() - 1, 'a');
        for (std::size_t i = 1; i + 1 < name.size(); i += 2) name[i] = '/';
        return name;
    };
    struct Row {
        const char* name;
        std::string relative;
        unsigned status;
    };
    const Row rows[] = {
        {"a path one byte short of PATH_MAX", nameOfPathSize(PATH_MAX - 1), 404},
        {"a path of PATH_MAX bytes", nameOfPathSize(PATH_MAX), 500},
        {"a path of 1 MiB", nameOfPathSize(1024 * 1024), 500},
        {"a name longer than NAME_MAX", std::string(NAME_MAX + 1, 'n'), 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string fsPath = root + "/" + row.relative;
        errno = 0;
        EXPECT_EQ(::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, row.status == 500 ? ENAMETOOLONG : ENOENT) << "what the system says";
        expectErrorReply(
            serve("/static/" + row.relative), row.status,
            row.status == 500 ? "500 Internal Server Error\n" : "404 page not found\n");
    }
}

TEST_F(StaticFiles, AnswersEverythingWith404WithoutRoot) {
    // This remove deletes just empty directories, so it has to run before anything is put into the
    // root.
    std::filesystem::remove(path("static"));
    for (const char* p : {"/static/", "/static/x", "/static/index.html/"}) {
        SCOPED_TRACE(p);
        expectErrorReply(serve(p), 404, "404 page not found\n");
    }
}

TEST_F(StaticFiles, AnswersUnreadableFilesWith403) {
    // Permission bits do not stop the superuser, so the file would be served and the test would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    makeFile("static/secret.txt", "x");
    ::chmod(path("static/secret.txt").c_str(), 0);
    expectErrorReply(serve("/static/secret.txt"), 403, "403 Forbidden\n");
}

TEST_F(StaticFiles, RejectsNulBytesWithoutTruncating) {
    makeFile("static/a.txt", "must not be served");
    // The suffix keeps the zero byte and the rest of the name. If the path were cut at that byte
    // it would name a.txt, which exists, and the reply would be 200.
    const auto r = serve("/static/a.txt\0.png"s);
    expectErrorReply(r, 404, "404 page not found\n");
}

// The file "secret" really exists next to the root, so a path that climbed out would find it. The
// reply is the same 404 as for a missing name and does not tell that the file is there.
TEST_F(StaticFiles, NeverLeavesTheRoot) {
    makeFile("secret", "outside");
    makeFile("static/a.txt", "inside");
    for (const std::string p : {"/static/../secret", "/static/a/../../secret", "/static/.."}) {
        SCOPED_TRACE(p);
        const auto r = serve(p);
        expectErrorReply(r, 404, "404 page not found\n");
    }
    // Backslashes are ordinary name bytes here.
    makeFile("static/..\\secret", "a file of its own");
    // The name contains two dots and a backslash but no ".." segment, so it is looked up inside
    // the root.
    EXPECT_EQ(serve("/static/..\\secret").body, "a file of its own");
}

// Directories gain a trailing slash, files lose one, and a path ending in "/index.html" is sent to
// its directory. Each Location is relative to the requested path.
TEST_F(StaticFiles, RedirectsRelativeToTheRequestedPath) {
    makeDir("static/sub");
    makeDir("static/a:b");
    // Tests the "./" prefix, without which "a:b/" would be read as an absolute reference with the
    // scheme "a".
    makeDir("static/q?x #y");
    makeFile("static/a.txt", "x");
    makeFile("static/sub/f 1.txt", "x");
    struct Row {
        const char* name;
        std::string path;
        std::string query;
        std::string location;
        std::string resolvesTo;  // decoded path and query
    };
    // A file with a trailing slash needs "../" because the browser takes "a.txt/" for a directory.
    // The index.html rows have no such file on disk, and the last one not even the directory, so
    // this redirect comes without looking anything up.
    const Row rows[] = {
        {"directory without slash", "/static/sub", "", "sub/", "/static/sub/"},
        {"query kept", "/static/sub", "q=1&r", "sub/?q=1&r", "/static/sub/?q=1&r"},
        {"root-level name with colon", "/static/a:b", "", "./a:b/", "/static/a:b/"},
        {"name needing escapes", "/static/q?x #y", "", "q%3Fx%20%23y/", "/static/q?x #y/"},
        {"file with slash", "/static/a.txt/", "", "../a.txt", "/static/a.txt"},
        {"nested file with slash", "/static/sub/f 1.txt/", "v=2", "../f%201.txt?v=2",
         "/static/sub/f 1.txt?v=2"},
        {"index.html", "/static/index.html", "", "./", "/static/"},
        {"nested index.html", "/static/sub/index.html", "a=b", "./?a=b", "/static/sub/?a=b"},
        {"missing index.html too", "/static/none/index.html", "", "./", "/static/none/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = serve(row.path, {}, beast::http::verb::get, row.query);
        EXPECT_EQ(r.statusCode(), 301u);
        EXPECT_EQ(r.headerValue("Location"), row.location);
        // Resolving comes before decoding. The question mark in "q?x #y" travels as %3F and is
        // thus not mistaken for the start of a query; decoding first would split the name.
        EXPECT_EQ(percentDecode(resolveReference(row.path, r.headerValue("Location"))),
                  row.resolvesTo);
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(StaticFiles, RedirectKeepsAQueryUpToTheLongestLocation) {
    makeDir("static/sub");
    // The fixed part takes five bytes, which brings the Location to exactly kMaxLocationBytes, the
    // longest one accepted.
    const std::string longest(http::kMaxLocationBytes - 5, 'q');  // after "sub/?"
    const auto kept = serve("/static/sub", {}, beast::http::verb::get, longest);
    EXPECT_EQ(kept.statusCode(), 301u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both very long strings.
    EXPECT_TRUE(kept.headerValue("Location") == "sub/?" + longest);
    // One byte more is refused with 414 instead of being cut short, since a shortened query would
    // mean something else.
    const auto refused = serve("/static/sub", {}, beast::http::verb::get, longest + "q");
    expectErrorReply(refused, 414, "414 URI Too Long\n");
    EXPECT_FALSE(refused.hasHeader("Location"));
}

// Only the name "index.html" itself is redirected to its directory.
TEST_F(StaticFiles, ServesANameThatEndsInIndexHtmlWithoutTheSlash) {
    makeFile("static/myindex.html", "<p>mine</p>");
    makeFile("static/sub/xindex.html", "<p>x</p>");
    for (const auto& [path, body] : {std::pair{"/static/myindex.html", "<p>mine</p>"},
                                     std::pair{"/static/sub/xindex.html", "<p>x</p>"}}) {
        SCOPED_TRACE(path);
        const auto r = serve(path);
        EXPECT_EQ(r.statusCode(), 200u);
        EXPECT_EQ(r.body, body);
    }
}

TEST_F(StaticFiles, ServesIndexHtmlForADirectory) {
    // The time differs from the usual one, so the Last-Modified check below shows that the date
    // comes from this file.
    makeFile("static/sub/index.html", "<p>home</p>", kMtime - 100);
    const auto r = serve("/static/sub/");
    EXPECT_EQ(r.statusCode(), 200u);
    EXPECT_EQ(r.body, "<p>home</p>");
    EXPECT_EQ(r.headerValue("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.headerValue("Last-Modified"), formatHttpDate(kMtime - 100));
}

TEST_F(StaticFiles, ListsADirectoryWithoutIndex) {
    makeFile("static/b.txt", "");
    makeFile("static/a&b.txt", "");
    // Its presence must neither be served as the page nor stop the listing, in which it shows up
    // as an ordinary directory.
    makeDir("static/index.html");  // a directory of that name is no index page
    makeDir("static/z");
    const auto r = serve("/static/");
    EXPECT_EQ(r.statusCode(), 200u);
    EXPECT_EQ(r.headerValue("Content-Type"), "text/html; charset=utf-8");
    const std::string want =
        "<pre>\n<a href=\"a%26b.txt\">a&amp;b.txt</a>\n"
        "<a href=\"b.txt\">b.txt</a>\n"
        "<a href=\"index.html/\">index.html/</a>\n"
        "<a href=\"z/\">z/</a>\n</pre>\n";
    // Has to be an assertion that ends the test, because substr throws when given npos.
    ASSERT_NE(r.body.find("<pre>"), std::string::npos);
    EXPECT_EQ(r.body.substr(r.body.find("<pre>")), want);
}

TEST_F(StaticFiles, AnswersConditionalRequests) {
    makeFile("static/a.txt", "0123456789");
    struct Row {
        const char* name;
        Headers headers;
        beast::http::verb method;
        unsigned status;
    };
    const std::string before = formatHttpDate(kMtime - 1);
    const Row rows[] = {
        {"not modified",
         {{beast::http::field::if_modified_since, kMtimeText}},
         beast::http::verb::get,
         304},
        {"not modified HEAD",
         {{beast::http::field::if_modified_since, kMtimeText}},
         beast::http::verb::head,
         304},
        {"modified",
         {{beast::http::field::if_modified_since, before}},
         beast::http::verb::get,
         200},
        {"unmodified since failed",
         {{beast::http::field::if_unmodified_since, before}},
         beast::http::verb::get,
         412},
        {"if-match tag", {{beast::http::field::if_match, "\"x\""}}, beast::http::verb::get, 412},
        {"if-none-match star GET",
         {{beast::http::field::if_none_match, "*"}},
         beast::http::verb::get,
         304},
        {"if-none-match star POST",
         {{beast::http::field::if_none_match, "*"}},
         beast::http::verb::post,
         412},
        {"if-none-match over if-modified-since",
         {{beast::http::field::if_none_match, "\"x\""},
          {beast::http::field::if_modified_since, kMtimeText}},
         beast::http::verb::get,
         200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = serve("/static/a.txt", row.headers, row.method);
        EXPECT_EQ(r.statusCode(), row.status);
        if (row.status == 200) {
            EXPECT_EQ(r.body, "0123456789");
            continue;
        }
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.hasHeader("Content-Length"));
        EXPECT_FALSE(r.hasHeader("Accept-Ranges"));
        if (row.status == 304) {
            EXPECT_FALSE(r.hasHeader("Content-Type"));
            EXPECT_EQ(r.headerValue("Last-Modified"), kMtimeText);
            continue;
        }
        // A 412 is an error reply of headers alone: it describes no representation.
        EXPECT_EQ(r.headerValue("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.headerValue("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(r.hasHeader("Last-Modified"));
    }
}

// Both ends of a range are included, so 2-4 is three bytes.
TEST_F(StaticFiles, ServesOneRange) {
    makeFile("static/a.txt", "0123456789");
    const auto r = serve("/static/a.txt", {{beast::http::field::range, "bytes=2-4"}});
    EXPECT_EQ(r.statusCode(), 206u);
    EXPECT_EQ(r.body, "234");
    EXPECT_EQ(r.headerValue("Content-Range"), "bytes 2-4/10");
    EXPECT_EQ(r.headerValue("Content-Length"), "3");
    EXPECT_EQ(r.headerValue("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(StaticFiles, ServesSeveralRangesAsMultipart) {
    makeFile("static/a.txt", "0123456789");
    // The second range is a suffix: the last two of ten bytes, which are reported as 8-9.
    const auto r = serve("/static/a.txt", {{beast::http::field::range, "bytes=0-1,-2"}});
    EXPECT_EQ(r.statusCode(), 206u);
    const std::string type = r.headerValue("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    // The boundary is not known in advance and is read back from the header. The prefix must match
    // first, otherwise the text taken as the boundary would be meaningless.
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    const std::string b = type.substr(prefix.size());
    ASSERT_FALSE(b.empty());
    // Each part repeats the file's type and has its own Content-Range, a blank line and the data.
    // The boundary with two more dashes closes the body.
    EXPECT_EQ(r.body, "--" + b + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                          "Content-Range: bytes 0-1/10\r\n\r\n01\r\n" + "--" + b +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                          "Content-Range: bytes 8-9/10\r\n\r\n89\r\n" + "--" + b + "--\r\n");
    // The length covers the boundaries and part headers too, not just the four bytes of data.
    EXPECT_EQ(r.headerValue("Content-Length"), std::to_string(r.body.size()));
    EXPECT_FALSE(r.hasHeader("Content-Range"));
}

TEST_F(StaticFiles, RefusesUnsatisfiableRanges) {
    makeFile("static/a.txt", "0123456789");
    for (const char* range : {"bytes=10-", "bytes=5-1", "bytes=x"}) {
        SCOPED_TRACE(range);
        const auto r = serve("/static/a.txt", {{beast::http::field::range, range}});
        expectErrorReply(r, 416, "416 Range Not Satisfiable\n");
        EXPECT_EQ(r.headerValue("Content-Range"), "bytes */10");
        EXPECT_FALSE(r.hasHeader("Last-Modified"));
        EXPECT_FALSE(r.hasHeader("Accept-Ranges"));
    }
}

// These ranges are dropped rather than refused. In the second row the two ranges ask for 10 + 10 =
// 20 bytes of a file of 10, so sending the whole file is cheaper.
TEST_F(StaticFiles, ServesTheWholeFileForIgnoredRanges) {
    makeFile("static/a.txt", "0123456789");
    struct Row {
        const char* name;
        Headers headers;
    };
    const Row rows[] = {
        {"unknown unit", {{beast::http::field::range, "lines=1-2"}}},
        {"ranges adding up past the size", {{beast::http::field::range, "bytes=0-,0-"}}},
        {"if-range of another date",
         {{beast::http::field::range, "bytes=0-1"},
          {beast::http::field::if_range, formatHttpDate(1)}}},
        {"if-range entity tag",
         {{beast::http::field::range, "bytes=0-1"}, {beast::http::field::if_range, "\"abc\""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = serve("/static/a.txt", row.headers);
        EXPECT_EQ(r.statusCode(), 200u);
        EXPECT_EQ(r.body, "0123456789");
    }
    // The same range with the matching date gives 206, so in the rows above it was If-Range that
    // made the difference.
    const auto kept = serve("/static/a.txt", {{beast::http::field::range, "bytes=0-1"},
                                              {beast::http::field::if_range, kMtimeText}});
    EXPECT_EQ(kept.statusCode(), 206u);
    EXPECT_EQ(kept.body, "01");
}

TEST_F(StaticFiles, ServesRangesPastFourGibibytes) {
    constexpr std::uint64_t kSize = 5ull << 30;
    // This is 4294967306. Cut down to 32 bits it would be 10, where the file has zeros instead of
    // "hello", so a narrowed offset shows up in the body.
    constexpr std::uint64_t kAt = (4ull << 30) + 10;
    makeFile("static/big.bin", "");
    const int fd = ::open(path("static/big.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);  // sparse: takes no space
    ASSERT_EQ(::pwrite(fd, "hello", 5, static_cast<off_t>(kAt)), 5);
    ::close(fd);

    // Asks for five bytes and one byte, which keeps the recorded body small although the file
    // spans five gibibytes.
    const auto r = serve("/static/big.bin",
                         {{beast::http::field::range, "bytes=" + std::to_string(kAt) + "-" +
                                                          std::to_string(kAt + 4) + ",-1"}});
    EXPECT_EQ(r.statusCode(), 206u);
    EXPECT_NE(r.body.find("Content-Range: bytes 4294967306-4294967310/5368709120\r\n\r\n"
                          "hello\r\n"),
              std::string::npos);
    // The suffix of one byte lands on the last offset, 5368709120 - 1.
    EXPECT_NE(r.body.find("Content-Range: bytes 5368709119-5368709119/5368709120"),
              std::string::npos);
    EXPECT_EQ(r.headerValue("Content-Length"), std::to_string(r.body.size()));

    // A single range takes the other reply form, where the total stands in the response header and
    // must not be narrowed either.
    const auto head = serve("/static/big.bin", {{beast::http::field::range, "bytes=0-0"}});
    EXPECT_EQ(head.headerValue("Content-Range"), "bytes 0-0/5368709120");
}

// Relies on the Linux proc file system. The descriptor that the iteration itself opens is counted
// as well, but equally in each call, so differences between two counts stay exact.
int countOpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

TEST_F(StaticFiles, ReleasesDescriptorsOnEveryPath) {
    makeFile("static/a.txt", "0123456789");
    makeFile("static/noext", "abc");
    makeFile("static/sub/index.html", "<p>");
    makeDir("static/list");
    // Taken after the files exist, so that creating them cannot affect the comparison.
    const int before = countOpenDescriptors();
    // Covers a plain file, a sniffed one, listings, an index page, both slash redirects, a missing
    // name, good and bad ranges, and both conditional refusals. A new early return in the handler
    // deserves a row here.
    const std::pair<std::string, Headers> requests[] = {
        {"/static/a.txt", {}},
        {"/static/noext", {}},
        {"/static/", {}},
        {"/static/sub/", {}},
        {"/static/list/", {}},
        {"/static/list", {}},
        {"/static/a.txt/", {}},
        {"/static/missing", {}},
        {"/static/a.txt", {{beast::http::field::range, "bytes=0-1,3-4"}}},
        {"/static/a.txt", {{beast::http::field::range, "bytes=99-"}}},
        {"/static/a.txt", {{beast::http::field::if_none_match, "*"}}},
        {"/static/a.txt", {{beast::http::field::if_match, "\"x\""}}},
    };
    // The responses are discarded at once, so a descriptor still open afterwards was left behind
    // by a request. The total does not tell which one.
    for (const auto& [target, headers] : requests) serve(target, headers);
    EXPECT_EQ(countOpenDescriptors(), before);
}

}  // namespace
}  // namespace qrlabel::files
