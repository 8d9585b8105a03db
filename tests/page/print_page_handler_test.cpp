#include "page/print_page_handler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/limits.hpp"
#include "page/page_data.hpp"
#include "support/png_inspect.hpp"
#include "support/recording_response_writer.hpp"

namespace qrlabel::page {
namespace {

using http::RecordingResponseWriter;

// A fresh directory under /tmp, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/print-page-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& content) const {
        const std::string file = path_ + "/id";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }

private:
    std::string path_;
};

// QrHead, QrEnd and QrUrl of a row; the other settings are set by each test.
struct Frame {
    std::string head{};
    std::string end{};
    std::string url{};
};

// Fields not set here keep their defaults, and a test may still change them before calling the
// handler.
Settings settingsWith(const Frame& frame, std::string pcdnFile) {
    Settings settings;
    settings.QrHead = frame.head;
    settings.QrEnd = frame.end;
    settings.QrUrl = frame.url;
    settings.PcdnFile = std::move(pcdnFile);
    return settings;
}

// Stand-in probes that log their calls and the response's Content-Type at each call.
struct ProbeLog {
    // One entry for each probe call, in call order, for instance "disk type=text/html".
    std::vector<std::string> calls;
    // The internet probe's answer, read when the probe is called and not when it is built.
    bool isConnected = false;
};

DeviceProbes fakeProbes(ProbeLog& log, RecordingResponseWriter& response) {
    // The probes outlive this function's locals, so each captures note by value. The copy still
    // refers to the caller's log and response.
    auto note = [&log, &response](const char* name) {
        log.calls.push_back(std::string(name) + " type=" + response.sentHeader("Content-Type"));
    };
    return DeviceProbes{
        .getNetworkIdentity =
            [note] {
                note("identity");
                return probes::NetworkIdentity{"02:00:00:00:00:01", "10.0.0.7"};
            },
        .checkInternetConnection =
            [note, &log] {
                note("internet");
                return log.isConnected;
            },
        .getMemorySize =
            [note] {
                note("memory");
                return std::string("1.5 GB");
            },
        .getDiskSize =
            [note] {
                note("disk");
                return std::string("29.8 GB");
            },
    };
}

// The bytes of base64 text (RFC 4648, standard alphabet, padded); throws on anything else.
std::string decodeBase64(std::string_view text) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) throw std::runtime_error("base64 length not a multiple of 4");
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            const std::size_t digit = kAlphabet.find(c);
            const bool isPad = c == '=' && at + 4 == text.size() && i >= 2;
            if (digit == std::string_view::npos && !isPad) throw std::runtime_error("not base64");
            if (isPad) ++padding;
            else if (padding > 0) throw std::runtime_error("data after padding");
            group = group << 6 | static_cast<std::uint32_t>(isPad ? 0 : digit);
        }
        for (int i = 0; i < 3 - padding; ++i)
            bytes.push_back(static_cast<char>(group >> (16 - 8 * i) & 0xff));
    }
    return bytes;
}

// The text between `before` and the next `until` in `page`, or nothing.
std::optional<std::string> textAfter(const std::string& page, const std::string& before,
                                     char until) {
    const std::size_t begin = page.find(before);
    if (begin == std::string::npos) return std::nullopt;
    const std::size_t end = page.find(until, begin + before.size());
    if (end == std::string::npos) return std::nullopt;
    return page.substr(begin + before.size(), end - begin - before.size());
}

// What a QR reader makes of the page's image: the payload, after checking that the image is
// 300 x 300 pixels. Nothing when the page has no image or no reader finds a symbol in it.
std::optional<std::string> payloadOfPageImage(const std::string& page) {
    const auto base64 = textAfter(page, "<img src=\"data:image/png;base64,", '"');
    if (!base64) return std::nullopt;
    const png::testing::Pixels pixels = png::testing::readPixels(decodeBase64(*base64));
    EXPECT_EQ(pixels.size, 300);
    return png::testing::decodeWithZbar(pixels);
}

TEST(ServePrintPage, AnswersEachFailedStepWithOnePlainTextReply) {
    const TempDir dir;
    const std::string tooLong(2332, 'q');  // byte mode: version 40 at level M holds 2331
    struct Row {
        const char* name;
        std::string content;  // written to the identifier file unless `path` is set
        std::string path;     // a path to use as it is
        Frame frame;
        std::string want;
    };
    // A file of zero bytes has its own message, while one holding only white space is trimmed to
    // nothing and fails later, in the encoder. In the last row neither part is too long alone, but
    // 332 bytes of prefix and 2000 of identifier make 2332, one over the limit.
    const Row rows[] = {
        {"missing file",
         "",
         dir.path() + "/missing",
         {},
         "无法读取文件: open " + dir.path() + "/missing: no such file or directory\n"},
        {"directory",
         "",
         dir.path(),
         {},
         "无法读取文件: read " + dir.path() + ": is a directory\n"},
        {"empty file", "", "", {}, "文件内容为空\n"},
        {"only a line feed, no head, tail or prefix",
         "\n",
         "",
         {},
         "二维码生成失败: no data to encode\n"},
        {"only Unicode white space",
         " \t\r\n\u3000\u00a0\u2028",
         "",
         {},
         "二维码生成失败: no data to encode\n"},
        {"head and tail of white space",
         "\n",
         "",
         {.head = " ", .end = "\t"},
         "二维码生成失败: no data to encode\n"},
        {"one byte more than version 40 holds",
         tooLong + "\n",
         "",
         {},
         "二维码生成失败: content too long to encode\n"},
        {"too long through the prefix",
         std::string(2000, 'q'),
         "",
         {.url = std::string(332, 'u')},
         "二维码生成失败: content too long to encode\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Settings settings =
            settingsWith(row.frame, row.path.empty() ? dir.write(row.content) : row.path);
        RecordingResponseWriter response;
        // The error reply has to replace this Content-Type but leave X-Kept alone.
        response.header().set("Content-Type", "text/html");
        response.header().set("X-Kept", "1");
        ProbeLog log;
        servePrintPageWith(response, settings, fakeProbes(log, response));
        EXPECT_EQ(response.statusCode(), 500u);
        // A second attempt to set the status would mean that the handler went on after the step
        // that failed.
        EXPECT_EQ(response.lateStatusCalls, 0);
        EXPECT_EQ(response.body, row.want);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.sentHeader("X-Kept"), "1");
        // Content-Type, X-Content-Type-Options and X-Kept make three, so an extra header or a
        // doubled Content-Type fails here.
        EXPECT_EQ(std::distance(response.sentFields.begin(), response.sentFields.end()), 3);
        EXPECT_TRUE(log.calls.empty()) << "probes ran before a failed step ended the request";
    }
}

TEST(ServePrintPage, FramesTheTrimmedIdentifierAndTrimsThePayload) {
    const TempDir dir;
    struct Row {
        const char* name;
        std::string content;
        Frame frame;
        std::string wantDeviceId;
        std::string wantPayload;
    };
    const Row rows[] = {
        {"line feed trimmed",
         "ABC-123\n",
         {.head = "H:", .end = ":E"},
         "H:ABC-123:E",
         "H:ABC-123:E"},
        {"prefix before the label",
         "ABC-123\n",
         {.url = "https://x.example/q?id="},
         "ABC-123",
         "https://x.example/q?id=ABC-123"},
        {"head's leading space kept in the label, not the payload",
         "id7\r\n",
         {.head = " head-", .url = "u="},
         " head-id7",
         "u=head-id7"},
        {"tail's trailing space kept in the label, not the payload",
         "id7",
         {.end = "-tail\u3000"},
         "id7-tail\u3000",
         "id7-tail"},
        {"inner spaces and line feeds kept", "\u3000 a b\nc \u00a0\n", {}, "a b\nc", "a b\nc"},
        {"white space only, framed", " \n", {.head = "H", .end = "E"}, "HE", "HE"},
        {"trim stops at invalid UTF-8", " \xff \n", {}, "\xff", "\xff"},
        {"NUL bytes are kept",
         std::string(" a\0b \n", 6),
         {},
         std::string("a\0b", 3),
         std::string("a\0b", 3)},
        {"markup in the settings stays as it is",
         "1",
         {.head = "<i>", .end = "\"'"},
         "<i>1\"'",
         "<i>1\"'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Settings settings = settingsWith(row.frame, dir.write(row.content));
        settings.WebJq = "/static/jquery.js";
        RecordingResponseWriter response;
        ProbeLog log;
        servePrintPageWith(response, settings, fakeProbes(log, response));
        ASSERT_EQ(response.statusCode(), 200u) << response.body;
        const std::optional<std::string> payload = payloadOfPageImage(response.body);
        ASSERT_TRUE(payload.has_value()) << "no readable QR image";
        EXPECT_TRUE(*payload == row.wantPayload) << "read " << *payload;
        EXPECT_NE(response.body.find("<div class=\"t\">" + row.wantDeviceId + "</div>"),
                  std::string::npos);
        for (const std::string& fact : {
                 std::string("<p>MAC地址: 02:00:00:00:00:01</p>"),
                 std::string("<p>IP地址: 10.0.0.7</p>"),
                 std::string("<p>网络状态: <font style='color:red'>未连接</font></p>"),
                 std::string("<p>内存大小: 1.5 GB</p>"),
                 std::string("<p>磁盘大小: 29.8 GB</p>"),
                 std::string("<script src=\"/static/jquery.js\"></script>"),
             }) {
            EXPECT_NE(response.body.find(fact), std::string::npos) << fact;
        }
    }
}

// A writer that keeps what the handler holds of the service's budget, and each size it asked.
class HoldingWriter final : public RecordingResponseWriter {
public:
    void holdMemory(std::size_t bytes) override {
        held = bytes;
        asked.push_back(bytes);
    }
    std::size_t held = 0;
    std::vector<std::size_t> asked;
};

TEST(ServePrintPage, DrawsItsWorstCaseBeforeItsWorkAndHoldsLessWhileItProbes) {
    const TempDir dir;
    Settings settings;
    settings.QrHead = "HEAD-";
    settings.PcdnFile = dir.write("dev-1\n");
    HoldingWriter response;
    ProbeLog log;
    DeviceProbes probes = fakeProbes(log, response);
    std::size_t heldWhileProbing = 0;
    probes.checkInternetConnection = [&] {
        heldWhileProbing = response.held;
        return false;
    };
    servePrintPageWith(response, settings, probes);
    EXPECT_EQ(response.statusCode(), 200u);
    ASSERT_EQ(response.asked.size(), 2u);
    EXPECT_GE(response.asked[0], http::kPageWorstCaseBytes);
    EXPECT_GE(heldWhileProbing, http::kPageProbingBytes);
    EXPECT_LT(heldWhileProbing, http::kPageWorstCaseBytes);

    // Drawn before the first step: a file that cannot be read is answered with it held.
    settings.PcdnFile = dir.path() + "/missing";
    HoldingWriter failed;
    servePrintPageWith(failed, settings, fakeProbes(log, failed));
    EXPECT_EQ(failed.statusCode(), 500u);
    ASSERT_EQ(failed.asked.size(), 1u);
    EXPECT_GE(failed.asked[0], http::kPageWorstCaseBytes);
}

TEST(ServePrintPage, CallsTheProbesInOrderAndSetsTheTypeBeforeTheDiskSize) {
    const TempDir dir;
    for (const bool isConnected : {false, true}) {
        SCOPED_TRACE(isConnected);
        Settings settings;
        settings.PcdnFile = dir.write("dev-1\n");
        RecordingResponseWriter response;
        // A type the handler must change, so the log shows when it does: the first three probes
        // still see text/plain, the disk probe sees text/html.
        response.header().set("Content-Type", "text/plain");
        ProbeLog log;
        log.isConnected = isConnected;
        servePrintPageWith(response, settings, fakeProbes(log, response));
        EXPECT_EQ(log.calls,
                  (std::vector<std::string>{"identity type=text/plain", "internet type=text/plain",
                                            "memory type=text/plain", "disk type=text/html"}));
        EXPECT_EQ(response.statusCode(), 200u);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/html");
        EXPECT_FALSE(response.sentFields.count("X-Content-Type-Options"));
        const std::string status = isConnected ? kConnectedText : kNotConnectedMarkup;
        EXPECT_NE(response.body.find("<p>网络状态: " + status + "</p>"), std::string::npos);
        EXPECT_NE(response.body.find(isConnected ? "打印二维码" : "无法打印（无网络连接）"),
                  std::string::npos);
        EXPECT_NE(response.body.find(settings.WebJq), std::string::npos);
    }
}

TEST(ServePrintPage, ClientGoneMidwayKeepsTheStatusAndAppendsTheMessage) {
    const TempDir dir;
    Settings settings;
    settings.PcdnFile = dir.write("dev-1\n");
    // The client leaves after 3000 body bytes, in the middle of the page. By then status 200 and
    // the headers are sent, so the handler's attempt to report the failed rendering only counts as
    // one late status call, and its message ends up among the refused writes.
    RecordingResponseWriter response(3000);
    ProbeLog log;
    servePrintPageWith(response, settings, fakeProbes(log, response));
    EXPECT_EQ(response.statusCode(), 200u);
    EXPECT_EQ(response.sentHeader("Content-Type"), "text/html");
    EXPECT_EQ(response.lateStatusCalls, 1);
    EXPECT_EQ(response.body.size(), 3000u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(response.body.rfind("<!DOCTYPE html>", 0), 0u);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(response.refused.empty());
    EXPECT_EQ(response.refused.back(), "模板渲染失败: template: qr: write failed\n");
}

}  // namespace
}  // namespace qrlabel::page
