// The print page through the real service, in the test's own namespaces.

#include <gtest/gtest.h>

#include <string>

#include "http_client.hpp"
#include "qrpng/base64.hpp"
#include "qrpng/png_writer.hpp"
#include "qrpng/qr_encode.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr const char* kIdFile = "/etc/.velmora-id";
constexpr const char* kNotConnected = "<font style='color:red'>未连接</font>";

std::string qrBase64For(const std::string& payload) {
    const auto qr = qrpng::encodeQr(payload);
    EXPECT_TRUE(qr.ok()) << qr.error();
    const auto png = qrpng::renderPng(qr.value(), qrpng::kImageSize);
    EXPECT_TRUE(png.ok());
    return qrpng::encodeBase64(png.value());
}

void expectErrorReply(const HttpResponse& response, const std::string& wantBody) {
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.reason, "Internal Server Error");
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.body, wantBody);
}

TEST(PrintPage, MissingIdentifierFile) {
    ::unlink(kIdFile);
    Service service;
    expectErrorReply(httpGet("/"),
                     "无法读取文件: open /etc/.velmora-id: no such file or directory\n");
}

TEST(PrintPage, IdentifierFileNamedInTheSettingsIsMissing) {
    writeFile("/etc/qrcode.conf", "[config]\nPcdnFile = relative/id.txt\n");
    Service service;
    expectErrorReply(httpGet("/"),
                     "无法读取文件: open relative/id.txt: no such file or directory\n");
}

TEST(PrintPage, EmptyIdentifierFile) {
    writeFile(kIdFile, "");
    Service service;
    expectErrorReply(httpGet("/"), "文件内容为空\n");
}

TEST(PrintPage, WhiteSpaceOnlyIdentifierFile) {
    writeFile(kIdFile, " \t\n");
    Service service;
    expectErrorReply(httpGet("/"), "二维码生成失败: no data to encode\n");
}

TEST(PrintPage, IdentifierTooLongForVersion40) {
    writeFile(kIdFile, std::string(2331, 'q') + "\n");
    Service service;
    EXPECT_EQ(httpGet("/").status, 200u);
    writeFile(kIdFile, std::string(2332, 'q') + "\n");  // read afresh on every request
    expectErrorReply(httpGet("/"), "二维码生成失败: content too long to encode\n");
}

TEST(PrintPage, CompletePageWithoutNetwork) {
    writeFile("/etc/qrcode.conf",
              "[config]\nQrHead = \" H-\"\nQrEnd = -E\nQrUrl = u=\nPcdnFile = /etc/id.txt\n"
              "WebJq = http://127.0.0.1:1243/static/jquery.js\n");
    writeFile("/etc/id.txt", "\u3000dev 42\r\n");
    Service service;
    const HttpResponse response = httpGet("/");
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    EXPECT_FALSE(response.hasHeader("X-Content-Type-Options"));
    const std::string& page = response.body;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<script src=\"http://127.0.0.1:1243/static/jquery.js\"></script>"),
              std::string::npos);
    // The label keeps the head's leading space; the payload, trimmed as a whole, does not.
    EXPECT_NE(page.find("<div class=\"t\"> H-dev 42-E</div>"), std::string::npos);
    EXPECT_NE(page.find("data:image/png;base64," + qrBase64For("u=H-dev 42-E") + "\""),
              std::string::npos);
    // No interface but loopback, no route for the echo request: the placeholders.
    EXPECT_NE(page.find("<p>MAC地址: 无法获取网卡信息</p>"), std::string::npos);
    EXPECT_NE(page.find("<p>IP地址: 无法获取IP</p>"), std::string::npos);
    EXPECT_NE(page.find(std::string("<p>网络状态: ") + kNotConnected + "</p>"), std::string::npos);
    EXPECT_NE(page.find("<p>内存大小: "), std::string::npos);
    EXPECT_NE(page.find(" GB</p>\n<p>磁盘大小: "), std::string::npos);
    EXPECT_NE(page.find("无法打印（无网络连接）</button>"), std::string::npos);
    EXPECT_EQ(page.find("打印二维码</button>"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(PrintPage, ReachablePingTargetEnablesPrinting) {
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
        EXPECT_EQ(connection.readResponse().status, 200u);
    }
    {
        RawConnection connection;
        ASSERT_TRUE(connection.send("GET / HTTP/1.0\r\n\r\n"));
        const std::string raw = connection.readUntilClosed();
        const std::size_t headEnd = raw.find("\r\n\r\n");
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
