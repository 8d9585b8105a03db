// The identifier file as the real service reads it, in the test's own namespaces: a path
// that holds a NUL byte, and files too long for any label, device nodes among them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

using namespace std::string_literals;

constexpr const char* kIdFile = "/etc/.velmora-id";
// The service reads the identifier file up to 128 KiB and one byte more.
constexpr std::size_t kReadBound = std::size_t{128} << 10;
constexpr const char* kTooLongReply = "二维码生成失败: length too long to be represented\n";

void expectErrorReply(const HttpResponse& response, const std::string& wantBody) {
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(wantBody.size()));
    EXPECT_TRUE(response.body == wantBody)
        << "body of " << response.body.size() << " bytes: " << response.body;
}

TEST(IdentifierFile, PathWithANulByteAppearsAsItsOwnBytes) {
    // The settings value holds the NUL byte between "a" and "b".
    writeFile("/etc/qrcode.conf", "[config]\nPcdnFile = /etc/a\0b\n"s);
    writeFile("/etc/a", "dev-1\n");  // what a path cut at the NUL would name
    Service service;
    expectErrorReply(httpGet("/"), "无法读取文件: open /etc/a\0b: invalid argument\n"s);
}

TEST(IdentifierFile, FilesUpToTheBoundAreReadWhole) {
    // The identifier at the start and white space up to exactly the bound: trimmed, it is a
    // short label.
    std::string content = "dev-1";
    content.append(kReadBound - content.size(), ' ');
    writeFile(kIdFile, content);
    Service service;
    const HttpResponse response = httpGet("/");
    EXPECT_EQ(response.status, 200u);
    EXPECT_NE(response.body.find("<div class=\"t\">dev-1</div>"), std::string::npos);
}

TEST(IdentifierFile, LongerFilesAndEndlessDevicesGetTheTooLongReply) {
    struct Row {
        const char* name;
        std::string path;
        std::string content;  // written to `path` unless empty
    };
    const Row rows[] = {
        {"as long as the bound: read whole, too long to encode", kIdFile,
         std::string(kReadBound, 'q')},
        {"one byte over the bound", kIdFile, std::string(kReadBound + 1, 'q')},
        {"a short identifier and white space one byte over the bound", kIdFile,
         "dev-1" + std::string(kReadBound + 1 - 5, ' ')},
        {"16 MiB", kIdFile, std::string(std::size_t{16} << 20, '7')},
        {"a device of NUL bytes without end", "/dev/zero", ""},
        {"a device of random bytes without end", "/dev/urandom", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.content.empty()) writeFile(row.path, row.content);
        writeFile("/etc/qrcode.conf", "[config]\nPcdnFile = " + row.path + "\n");
        // The settings are read at start.
        Service fresh;
        expectErrorReply(httpGet("/"), kTooLongReply);
        EXPECT_EQ(fresh.stderrText(), "") << "no diagnostic line";
        EXPECT_FALSE(fresh.waitForExit(std::chrono::milliseconds(0)).has_value())
            << "the service still runs";
    }
}

}  // namespace
}  // namespace qrlabel::testing
