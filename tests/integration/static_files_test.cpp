// The file server under /static/ through the real service, in the test's own namespaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

// Marker for content that must stay unserved. Tests search whole raw responses for it, so it must
// not occur in a file name, a path or an error text.
constexpr const char* kSecret = "TOP-SECRET-6f1c2e";

// A running service whose working directory holds `static` with a few files, and a secret
// file beside `static` that no request may reach.
class StaticFilesService : public ::testing::Test {
protected:
    // service_ is a member, so the service already runs, without a static directory, when these
    // files appear. The tests therefore also rely on it looking the directory up after its start.
    void SetUp() override {
        const std::string dir = service_.workDir();
        staticDir_ = dir + "/static";
        ASSERT_EQ(::mkdir(staticDir_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((staticDir_ + "/sub").c_str(), 0755), 0);
        writeFile(staticDir_ + "/a.txt", "0123456789");
        writeFile(staticDir_ + "/a b\xE6\xA0\x87.txt", "spaced");
        writeFile(staticDir_ + "/sub/index.html", "<p>sub home</p>\n");
        writeFile(dir + "/secret.txt", kSecret);
        // The default working directory lies directly in scratchDir(), so this copy is what two
        // steps up from static would reach, and the one above is what a single step would.
        writeFile(scratchDir() + "/secret.txt", kSecret);
    }

    const std::string& staticDir() const { return staticDir_; }

    Service service_;
    std::string staticDir_;
};

TEST_F(StaticFilesService, ListsTheStaticDirectory) {
    const HttpResponse r = httpGet("/static/");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // The space (0x20) sorts before the dot (0x2E), which puts the longer name first. Names are
    // percent-encoded in the link but not in its text, and a directory gets a trailing slash.
    EXPECT_NE(r.body.find("<pre>\n<a href=\"a%20b%E6%A0%87.txt\">a b\xE6\xA0\x87.txt</a>\n"
                          "<a href=\"a.txt\">a.txt</a>\n<a href=\"sub/\">sub/</a>\n</pre>"),
              std::string::npos)
        << r.body;
}

TEST_F(StaticFilesService, ServesFilesByTheirDecodedNames) {
    const HttpResponse r = httpGet("/static/a%20b%E6%A0%87.txt");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "spaced");
    EXPECT_EQ(r.header("Content-Length"), "6");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_FALSE(r.header("Last-Modified").empty());
}

TEST_F(StaticFilesService, AnswersAMissingFileWith404) {
    const HttpResponse r = httpGet("/static/missing.txt");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(StaticFilesService, RedirectsRelatively) {
    struct Row {
        const char* target;
        const char* location;
    };
    // A relative location replaces what follows the last slash of the path: sub/ against
    // /static/sub gives /static/sub/, and ../a.txt against /static/a.txt/ gives /static/a.txt. The
    // query survives the redirect. /static/index.html redirects by its name alone, as the fixture
    // creates no such file.
    const Row rows[] = {
        {"/static", "/static/"},         {"/static/sub", "sub/"},
        {"/static/sub?x=1", "sub/?x=1"}, {"/static/index.html", "./"},
        {"/static/a.txt/", "../a.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const HttpResponse r = httpGet(row.target);
        EXPECT_EQ(r.status, 301u);
        EXPECT_EQ(r.header("Location"), row.location);
    }
    EXPECT_EQ(httpGet("/static/sub/").body, "<p>sub home</p>\n");
}

TEST_F(StaticFilesService, ServesByteRanges) {
    // A suffix range: the last 3 of 10 bytes are 7 to 9.
    const HttpResponse one = httpRequest("GET", "/static/a.txt", "Range: bytes=-3\r\n");
    EXPECT_EQ(one.status, 206u);
    EXPECT_EQ(one.body, "789");
    EXPECT_EQ(one.header("Content-Range"), "bytes 7-9/10");
    EXPECT_EQ(one.header("Content-Length"), "3");

    // Two ranges, byte 0 alone and bytes 5 to 9, come as one part each. The boundary is the
    // server's choice, so the expected body is built from the one in the header.
    const HttpResponse many = httpRequest("GET", "/static/a.txt", "Range: bytes=0-0,5-\r\n");
    EXPECT_EQ(many.status, 206u);
    const std::string type = many.header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(many.body, "--" + boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Range: bytes 0-0/10\r\n\r\n0\r\n--" +
                             boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Range: bytes 5-9/10\r\n\r\n56789\r\n--" +
                             boundary + "--\r\n");
    EXPECT_EQ(many.header("Content-Length"), std::to_string(many.body.size()));
    EXPECT_FALSE(many.hasHeader("Transfer-Encoding"));

    // The last byte is number 9, so a range from 10 holds nothing; the answer still tells the
    // size.
    const HttpResponse none = httpRequest("GET", "/static/a.txt", "Range: bytes=10-\r\n");
    EXPECT_EQ(none.status, 416u);
    EXPECT_EQ(none.header("Content-Range"), "bytes */10");
}

TEST_F(StaticFilesService, ServesAHundredRangesAndIgnoresMore) {
    writeFile(staticDir() + "/digits.txt", std::string(1000, '7'));
    const auto rangesHeader = [](int count) {
        std::string header = "Range: bytes=0-0";
        for (int i = 1; i < count; ++i) header += "," + std::to_string(i) + "-" + std::to_string(i);
        return header + "\r\n";
    };
    const struct {
        const char* name;
        int ranges;
        unsigned status;
        std::size_t parts;
    } rows[] = {
        {"a hundred ranges", 100, 206, 100},
        {"a hundred and one", 101, 200, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse r = httpRequest("GET", "/static/digits.txt", rangesHeader(row.ranges));
        EXPECT_EQ(r.status, row.status);
        std::size_t parts = 0;
        for (std::size_t at = r.body.find("Content-Range: "); at != std::string::npos;
             at = r.body.find("Content-Range: ", at + 1))
            ++parts;
        EXPECT_EQ(parts, row.parts);
        if (row.status == 200) {
            EXPECT_EQ(r.body, std::string(1000, '7'));
        }
    }
}

TEST_F(StaticFilesService, ServesRangesPastFourGibibytes) {
    const std::string big = staticDir() + "/big.bin";
    writeFile(big, "");
    const int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);  // sparse
    // The text starts at 4294967296 + 10 = 4294967306 and ends 4 bytes later, at 4294967310. An
    // offset cut to 32 bits would become 10, inside the hole, and return zero bytes instead of
    // hello. Typing the constants as off_t keeps the shifts from overflowing int.
    ASSERT_EQ(::pwrite(fd, "hello", 5, (off_t{4} << 30) + 10), 5);
    ::close(fd);
    const HttpResponse r =
        httpRequest("GET", "/static/big.bin", "Range: bytes=4294967306-4294967310\r\n");
    EXPECT_EQ(r.status, 206u);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.header("Content-Range"), "bytes 4294967306-4294967310/5368709120");
    // HEAD checks the full length, 5 x 2^30, without moving 5 GiB.
    const HttpResponse head = httpRequest("HEAD", "/static/big.bin");
    EXPECT_EQ(head.header("Content-Length"), "5368709120");
}

TEST_F(StaticFilesService, AnswersNotModified) {
    const std::string lastModified = httpGet("/static/a.txt").header("Last-Modified");
    ASSERT_FALSE(lastModified.empty());
    // Sending back the server's own date tests the equal case, which counts as not modified.
    const HttpResponse r =
        httpRequest("GET", "/static/a.txt", "If-Modified-Since: " + lastModified + "\r\n");
    EXPECT_EQ(r.status, 304u);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
}

TEST_F(StaticFilesService, AnswersHeadWithHeadersOnly) {
    RawConnection connection;
    ASSERT_TRUE(
        connection.send("HEAD /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Content-Length announces 10 bytes that a HEAD response does not carry; a reader that waited
    // for them would swallow the start of the next response.
    const HttpResponse head = connection.readResponse(true);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("Content-Length"), "10");
    EXPECT_EQ(head.body, "");
    // Nothing of a body followed the headers: the next response starts right after them.
    const HttpResponse get = connection.readResponse();
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.body, "0123456789");
}

TEST(StaticFilesWithoutDirectory, AnswersEveryPathWith404) {
    // The default working directory is fresh and empty, so there is no static directory at all.
    Service service;
    for (const char* target : {"/static/", "/static/x", "/static/sub/"}) {
        SCOPED_TRACE(target);
        const HttpResponse r = httpGet(target);
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(r.body, "404 page not found\n");
    }
}

// Root reads every file, so the service runs here as root without the two capabilities that
// override file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), as the device's
// unprivileged account would be: what it may not open is a 403, and nothing else changes.
TEST(StaticFilesWithoutPermissionOverride, AnswersWhatItMayNotOpenWith403) {
    const std::string caps = "-dac_override,-dac_read_search";
    Service::Options options;
    // When root executes a program, its new permitted set comes from the inheritable and bounding
    // sets together, so both must lose the capabilities. The -- ends setpriv's own options; the
    // service's path follows it.
    options.wrapper = {"setpriv", "--inh-caps=" + caps, "--ambient-caps=" + caps,
                       "--bounding-set=" + caps, "--"};
    Service service(options);
    // Bits 1 and 2 of the effective set: really gone.
    const std::string effective =
        shOutput("sed -n 's/^CapEff:\t//p' /proc/" + std::to_string(service.pid()) + "/status");
    // stoull throws on an empty string, so the test must stop here when the line was not read.
    ASSERT_FALSE(effective.empty());
    EXPECT_EQ(std::stoull(effective, nullptr, 16) & 0x6u, 0u) << effective;

    const std::string dir = service.workDir() + "/static";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    writeFile(dir + "/open.txt", "open");
    writeFile(dir + "/secret.txt", kSecret);
    ASSERT_EQ(::chmod((dir + "/secret.txt").c_str(), 0), 0);
    ASSERT_EQ(::mkdir((dir + "/locked").c_str(), 0755), 0);
    writeFile(dir + "/locked/inner.txt", kSecret);
    ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0600), 0);  // no search permission
    ASSERT_EQ(::mkdir((dir + "/closed").c_str(), 0), 0);

    struct Row {
        const char* target;
        unsigned status;
        const char* body;
    };
    // Each 403 row is refused at a different step: a file without read permission, a readable name
    // behind a directory without search permission, and a directory that cannot be opened for
    // listing. The first row shows that ordinary files are still served.
    const Row rows[] = {
        {"/static/open.txt", 200, "open"},
        {"/static/secret.txt", 403, "403 Forbidden\n"},
        {"/static/locked/inner.txt", 403, "403 Forbidden\n"},
        {"/static/closed/", 403, "403 Forbidden\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const HttpResponse r = httpGet(row.target);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
        if (row.status == 403) {
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        }
    }
}

// Follows redirects the way a browser would, up to a few hops, and gathers every response.
std::string fetchFollowingRedirects(std::string target) {
    // Collects the raw responses of all hops, so a redirect's own headers and body are searched
    // too.
    std::string seen;
    for (int hop = 0; hop < 5; ++hop) {
        const HttpResponse r = httpGet(target);
        seen += r.raw;
        if (r.status != 301) break;
        const std::string location = r.header("Location");
        if (location.empty()) break;
        if (location[0] == '/') {
            target = location;
        } else {
            // The query goes first, since a slash in it would mislead rfind. /static/sub?x=1 with
            // location sub/?x=1 becomes /static/sub/?x=1. Dot segments are not collapsed here as a
            // browser would do; they stay in the next target.
            const std::string path = target.substr(0, target.find('?'));
            target = path.substr(0, path.rfind('/') + 1) + location;
        }
    }
    return seen;
}

TEST_F(StaticFilesService, NeverServesFilesOutsideStatic) {
    // The spellings mix plain and encoded dots, slashes, backslashes and NUL bytes. %252e decodes
    // once to %2e, which must not be decoded a second time into a dot.
    const char* targets[] = {
        "/static/../secret.txt",
        "/static/%2e%2e/secret.txt",
        "/static/%2E%2E%2Fsecret.txt",
        "/static/..%2fsecret.txt",
        "/static/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/static/sub/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/static/..\\secret.txt",
        "/static/%5c..%5csecret.txt",
        "/static/..%5c..%5csecret.txt",
        "/static/a.txt%00/../../secret.txt",
        "/static/%00../secret.txt",
        "/static/..%00/secret.txt",
        "/static//../secret.txt",
        "/static/./../secret.txt",
        "/static/%2F..%2F..%2Fsecret.txt",
        "/static/%2fsecret.txt",
        "/static/sub/../../secret.txt",
        "/static/.%2e/secret.txt",
        "/static/%252e%252e/secret.txt",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const std::string seen = fetchFollowingRedirects(target);
        // The statuses may differ from target to target, so only the content is judged. An empty
        // answer would pass the search below without proving anything.
        EXPECT_FALSE(seen.empty());
        EXPECT_EQ(seen.find(kSecret), std::string::npos) << seen;
    }
    // The service is still there and serves what it should.
    EXPECT_EQ(httpGet("/static/a.txt").body, "0123456789");
}

}  // namespace
}  // namespace qrlabel::testing
