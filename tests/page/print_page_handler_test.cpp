#include "page/print_page_handler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "page/page_data.hpp"
#include "page/print_page_template.hpp"
#include "support/qr_base64.hpp"
#include "support/recording_response_writer.hpp"
#include "tmpl/template.hpp"

namespace qrlabel::page {
namespace {

using qrlabel::testing::qrBase64For;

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
    std::vector<std::string> calls;
    bool isConnected = false;
};

DeviceProbes fakeProbes(ProbeLog& log, RecordingResponseWriter& response) {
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

std::string expectedPage(const PageData& data) {
    class Sink final : public tmpl::Sink {
    public:
        bool write(std::string_view bytes) override {
            out.append(bytes);
            return true;
        }
        std::string out;
    } sink;
    const auto page = tmpl::Template::parse(kPrintPageTemplateName, printPageTemplate);
    EXPECT_TRUE(page.ok());
    EXPECT_TRUE(page.value().render(PageDataView(data), sink).ok());
    return sink.out;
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
        response.header().set("Content-Type", "text/html");
        response.header().set("X-Kept", "1");
        ProbeLog log;
        servePrintPageWith(response, settings, fakeProbes(log, response));
        EXPECT_EQ(response.statusCode(), 500u);
        EXPECT_EQ(response.lateStatusCalls, 0);
        EXPECT_EQ(response.body, row.want);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.sentHeader("X-Kept"), "1");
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
        PageData want;
        want.QRCode = qrBase64For(row.wantPayload);
        want.DeviceID = row.wantDeviceId;
        want.MACAddress = "02:00:00:00:00:01";
        want.IPAddress = "10.0.0.7";
        want.InternetStatus = kNotConnectedMarkup;
        want.MemorySize = "1.5 GB";
        want.DiskSize = "29.8 GB";
        want.WebJQ = "/static/jquery.js";
        EXPECT_EQ(response.body, expectedPage(want));
    }
}

TEST(ServePrintPage, CallsTheProbesInOrderAndSetsTheTypeBeforeTheDiskSize) {
    const TempDir dir;
    for (const bool isConnected : {false, true}) {
        SCOPED_TRACE(isConnected);
        Settings settings;
        settings.PcdnFile = dir.write("dev-1\n");
        RecordingResponseWriter response;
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
    RecordingResponseWriter response(3000);
    ProbeLog log;
    servePrintPageWith(response, settings, fakeProbes(log, response));
    EXPECT_EQ(response.statusCode(), 200u);
    EXPECT_EQ(response.sentHeader("Content-Type"), "text/html");
    EXPECT_EQ(response.lateStatusCalls, 1);
    EXPECT_EQ(response.body.size(), 3000u);
    EXPECT_EQ(response.body.rfind("<!DOCTYPE html>", 0), 0u);
    ASSERT_FALSE(response.refused.empty());
    EXPECT_EQ(response.refused.back(), "模板渲染失败: template: qr: write failed\n");
}

}  // namespace
}  // namespace qrlabel::page
