// The print page through the real service, in the test's own namespaces.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"
#include "support/qr_base64.hpp"

namespace qrlabel::testing {
namespace {

// enterSandbox covers /etc with an overlay, so after it has run, writes to this path land in the
// scratch directory and the host's own file stays as it was.
constexpr const char* kIdFile = "/etc/.velmora-id";
constexpr const char* kNotConnected = "<font style='color:red'>未连接</font>";

// The body is compared whole, final newline included, so extra text around the message fails too.
// The checks are non-fatal: a wrong status still lets the body be reported, and the next row still
// runs.
void expectErrorReply(const HttpResponse& response, const std::string& wantBody) {
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.reason, "Internal Server Error");
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.body, wantBody);
}

// The handler's own tests cover each failure and its message. What only the running service
// shows: the settings file at its real path naming the identifier file, the system's own
// error texts, the file read afresh on every request, and the 500 reply as it leaves on the
// wire.
TEST(PrintPage, FailuresLeaveAsPlainText500) {
    struct Row {
        const char* name;
        const char* settings;  // /etc/qrcode.conf, or nullptr for none
        std::optional<std::string> identifierAtStart;  // served with 200 before the failure
        // An optional holding "" writes an existing but empty file, which has its own error text,
        // while nullopt leaves no file at all.
        std::optional<std::string> identifier;         // /etc/.velmora-id, or nullopt for none
        std::string wantBody;
    };
    // The last row pins the size limit from both sides: 2331 characters plus a newline must give
    // 200, and 2332 plus a newline must give 500. The newline therefore cannot count towards the
    // content, or the first file would already be one too long. White space alone gets past the
    // empty-file check and fails only at the encoder, hence its different message.
    const Row rows[] = {
        {"missing identifier file", nullptr, std::nullopt, std::nullopt,
         "无法读取文件: open /etc/.velmora-id: no such file or directory\n"},
        {"identifier file named in the settings is missing",
         "[config]\nPcdnFile = relative/id.txt\n", std::nullopt, std::nullopt,
         "无法读取文件: open relative/id.txt: no such file or directory\n"},
        {"empty identifier file", nullptr, std::nullopt, "", "文件内容为空\n"},
        {"white space only", nullptr, std::nullopt, " \t\n", "二维码生成失败: no data to encode\n"},
        {"too long for version 40, read afresh on every request", nullptr,
         std::string(2331, 'q') + "\n", std::string(2332, 'q') + "\n",
         "二维码生成失败: content too long to encode\n"},
    };
    // Files in /etc outlast a row, so both are removed first. Otherwise the row with the empty
    // identifier file would still find the previous row's settings and look for relative/id.txt.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink("/etc/qrcode.conf");
        ::unlink(kIdFile);
        if (row.settings != nullptr) writeFile("/etc/qrcode.conf", row.settings);
        if (row.identifierAtStart) writeFile(kIdFile, *row.identifierAtStart);
        // Declared inside the loop, so every row has a service of its own that starts after the
        // row's files are in place and is destroyed before the next row removes them.
        Service service;
        if (row.identifierAtStart) {
            EXPECT_EQ(httpGet("/").status, 200u);
        }
        // The file changes while the service is running. In the last row a service that kept the
        // first content would answer 200 again instead of the error.
        if (row.identifier) {
            writeFile(kIdFile, *row.identifier);
        } else {
            ::unlink(kIdFile);
        }
        expectErrorReply(httpGet("/"), row.wantBody);
    }
}

TEST(PrintPage, CompletePageWithoutNetwork) {
    writeFile("/etc/qrcode.conf",
              "[config]\nQrHead = \" H-\"\nQrEnd = -E\nQrUrl = u=\nPcdnFile = /etc/id.txt\n"
              "WebJq = http://127.0.0.1:1243/static/jquery.js\n");
    // U+3000 is an ideographic space, three bytes in UTF-8, so trimming must know more than ASCII
    // blanks. The content becomes "dev 42" with its inner space kept. Head and end make the label
    // " H-dev 42-E", and the payload is "u=" followed by that label without its leading space.
    writeFile("/etc/id.txt", "\u3000dev 42\r\n");
    Service service;
    const HttpResponse response = httpGet("/");
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    EXPECT_FALSE(response.hasHeader("X-Content-Type-Options"));
    const std::string& page = response.body;
    // Searching backwards from position 0 can match only at the very start, so this gives 0 or
    // npos and never a later occurrence.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<script src=\"http://127.0.0.1:1243/static/jquery.js\"></script>"),
              std::string::npos);
    // The label keeps the head's leading space; the payload, trimmed as a whole, does not.
    EXPECT_NE(page.find("<div class=\"t\"> H-dev 42-E</div>"), std::string::npos);
    // The closing quote pins the end of the image data; without it, a longer string that merely
    // starts with the expected one would also match.
    EXPECT_NE(page.find("data:image/png;base64," + qrBase64For("u=H-dev 42-E") + "\""),
              std::string::npos);
    // No interface but loopback, no route for the echo request: the placeholders.
    EXPECT_NE(page.find("<p>MAC地址: 无法获取网卡信息</p>"), std::string::npos);
    EXPECT_NE(page.find("<p>IP地址: 无法获取IP</p>"), std::string::npos);
    EXPECT_NE(page.find(std::string("<p>网络状态: ") + kNotConnected + "</p>"), std::string::npos);
    // Memory and disk sizes depend on the machine running the test, so only the labels, the unit
    // and their order are checked.
    EXPECT_NE(page.find("<p>内存大小: "), std::string::npos);
    EXPECT_NE(page.find(" GB</p>\n<p>磁盘大小: "), std::string::npos);
    EXPECT_NE(page.find("无法打印（无网络连接）</button>"), std::string::npos);
    // The two button texts exclude each other, and both tests check that one is there and the
    // other is not, so a page showing both buttons would fail.
    EXPECT_EQ(page.find("打印二维码</button>"), std::string::npos);
    // "</html>\n" is eight bytes, so this also shows that nothing follows the closing tag.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(PrintPage, ReachablePingTargetEnablesPrinting) {
    // The peer must exist before the page is requested, because the expected status depends on the
    // ping target answering.
    addReachableInternet();
    writeFile(kIdFile, "dev-1\n");
    Service service;
    const HttpResponse response = httpGet("/");
    EXPECT_EQ(response.status, 200u);
    const std::string& page = response.body;
    EXPECT_NE(page.find("<p>网络状态: 已连接</p>"), std::string::npos);
    EXPECT_NE(page.find("onclick=\"print()\">打印二维码</button>"), std::string::npos);
    EXPECT_EQ(page.find("无法打印"), std::string::npos);
    // eth0 now exists and carries the ping target's neighbour address.
    EXPECT_EQ(page.find("无法获取网卡信息"), std::string::npos);
    EXPECT_EQ(page.find("无法获取IP"), std::string::npos);
}

TEST(PrintPage, AnyMethodAndPathGetsThePage) {
    writeFile(kIdFile, "dev-1\n");
    Service service;
    for (const char* target : {"/anything?x=1", "/favicon.ico"}) {
        SCOPED_TRACE(target);
        const HttpResponse get = httpGet(target);
        EXPECT_EQ(get.status, 200u);
        EXPECT_NE(get.body.find("<div class=\"t\">dev-1</div>"), std::string::npos);
        RawConnection connection;
        ASSERT_TRUE(connection.send("POST " + std::string(target) +
                                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
        const HttpResponse post = connection.readResponse();
        EXPECT_EQ(post.status, 200u);
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two
        // complete pages.
        EXPECT_TRUE(post.body == get.body) << "the page differs from one request to the next";
    }
}

TEST(PrintPage, LongPageIsChunkedTo11AndCloseDelimitedTo10) {
    writeFile(kIdFile, "dev-1\n");
    Service service;
    {
        RawConnection connection;
        ASSERT_TRUE(connection.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        const HttpResponse response = connection.readResponse();
        ASSERT_TRUE(response.complete);
        EXPECT_GT(response.body.size(), 2048u);
        EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
        EXPECT_FALSE(response.hasHeader("Content-Length"));
        EXPECT_EQ(response.header("Content-Type"), "text/html");
        // The connection stays open for the next request.
        ASSERT_TRUE(connection.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
        // This answer can be read only if the first one ended exactly at its last chunk; leftover
        // bytes would be taken for the start of the second response.
        EXPECT_EQ(connection.readResponse().status, 200u);
    }
    {
        RawConnection connection;
        ASSERT_TRUE(connection.send("GET / HTTP/1.0\r\n\r\n"));
        // With neither a length nor chunks, the server's close is the only end mark. The raw bytes
        // are read so that the head can be checked as sent.
        const std::string raw = connection.readUntilClosed();
        const std::size_t headEnd = raw.find("\r\n\r\n");
        // Fatal, because the substr calls below need a real position; the body starts four bytes
        // after it, past the blank line.
        ASSERT_NE(headEnd, std::string::npos);
        const std::string head = raw.substr(0, headEnd);
        EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
        EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
        EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
        const std::string body = raw.substr(headEnd + 4);
        EXPECT_EQ(body.rfind("<!DOCTYPE html>", 0), 0u);
        EXPECT_EQ(body.substr(body.size() - 8), "</html>\n");
    }
}

}  // namespace
}  // namespace qrlabel::testing
