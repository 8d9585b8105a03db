#include "page/print_page_handler.hpp"

#include <string>
#include <string_view>

#include "http/limits.hpp"
#include "http/plain_text_reply.hpp"
#include "page/page_data.hpp"
#include "page/print_page_template.hpp"
#include "png/png_writer.hpp"
#include "qr/qr_encode.hpp"
#include "sys/read_file.hpp"
#include "text/base64.hpp"
#include "text/unicode_space.hpp"
#include "tmpl/template.hpp"

namespace qrlabel::page {
namespace {

constexpr std::string_view kReadFailedText = "无法读取文件: ";
constexpr std::string_view kEmptyFileText = "文件内容为空";
constexpr std::string_view kQrFailedText = "二维码生成失败: ";
constexpr std::string_view kParseFailedText = "模板解析失败: ";
constexpr std::string_view kRenderFailedText = "模板渲染失败: ";

// Every step that can fail depends on this device alone, never on the request.
constexpr beast::http::status kFailedStatus = beast::http::status::internal_server_error;

// A longer identifier file gets the reply that no QR code can count so many characters.
using http::kMaxIdentifierFileBytes;

// The page goes straight into the response; the writer buffers and frames it.
class ResponseSink final : public tmpl::Sink {
public:
    explicit ResponseSink(http::ResponseWriter& response) : response_(response) {}
    bool write(std::string_view bytes) override { return response_.write(bytes); }

private:
    http::ResponseWriter& response_;
};

std::string joined(std::string_view head, std::string_view error) {
    std::string message(head);
    message.append(error);
    return message;
}

// What the settings add to the page's copies: the label text and the payload each hold them.
std::size_t settingsCopiesBytes(const Settings& settings) {
    return 2 * (settings.QrHead.size() + settings.QrEnd.size() + settings.QrUrl.size());
}

}  // namespace

void servePrintPageWith(http::ResponseWriter& response, const Settings& settings,
                        const DeviceProbes& probes) {
    // The worst case of what follows is drawn before it starts, waiting while the service's
    // budget cannot give it (http/limits.hpp).
    response.holdMemory(http::kPageWorstCaseBytes + settingsCopiesBytes(settings));
    // The file, its copies, the QR code and the PNG end with this block: the page keeps only
    // the label text and the image's text past it.
    std::string deviceId;
    std::string qrBase64;
    {
        const auto data = sys::readFileUpTo(settings.PcdnFile, kMaxIdentifierFileBytes);
        if (!data) {
            return http::writePlainTextReply(response, kFailedStatus,
                                             joined(kReadFailedText, data.error()));
        }
        if (data.value().size() > kMaxIdentifierFileBytes) {
            return http::writePlainTextReply(
                response, kFailedStatus, joined(kQrFailedText, qr::kLengthNotRepresentableText));
        }
        if (data.value().empty()) {
            return http::writePlainTextReply(response, kFailedStatus, kEmptyFileText);
        }

        // The identifier's bytes are taken as they are; the trims stop at invalid UTF-8.
        deviceId = settings.QrHead;
        deviceId.append(text::trimUnicodeSpace(data.value()));
        deviceId.append(settings.QrEnd);
        std::string qrContent = settings.QrUrl;
        qrContent.append(text::trimUnicodeSpace(deviceId));

        const auto qr = qr::encodeQr(qrContent);
        if (!qr) {
            return http::writePlainTextReply(response, kFailedStatus,
                                             joined(kQrFailedText, qr.error()));
        }
        const auto png = png::renderPng(qr.value(), png::kImageSize);
        if (!png) {
            return http::writePlainTextReply(response, kFailedStatus,
                                             joined(kQrFailedText, png.error()));
        }
        qrBase64 = text::encodeBase64(png.value());
    }

    const auto page = tmpl::Template::parse(kPrintPageTemplateName, printPageTemplate);
    if (!page) {
        return http::writePlainTextReply(response, kFailedStatus,
                                         joined(kParseFailedText, page.error()));
    }

    // The file's copies, the QR code and the compressor are gone: the probes may hold the
    // page for 2 s, with what remains.
    response.holdMemory(http::kPageProbingBytes + settingsCopiesBytes(settings));
    probes::NetworkIdentity identity = probes.getNetworkIdentity();
    const bool isConnected = probes.checkInternetConnection();
    std::string memSize = probes.getMemorySize();

    response.header().set(beast::http::field::content_type, "text/html");

    PageData pageData;
    pageData.QRCode = std::move(qrBase64);
    pageData.MACAddress = std::move(identity.macAddr);
    pageData.IPAddress = std::move(identity.ipAddr);
    pageData.InternetStatus = isConnected ? kConnectedText : kNotConnectedMarkup;
    pageData.MemorySize = std::move(memSize);
    pageData.DiskSize = probes.getDiskSize();
    pageData.DeviceID = std::move(deviceId);
    pageData.WebJQ = settings.WebJq;

    ResponseSink sink(response);
    const auto rendered = page.value().render(PageDataView(pageData), sink);
    if (!rendered) {
        http::writePlainTextReply(response, kFailedStatus,
                                  joined(kRenderFailedText, rendered.error()));
    }
}

void servePrintPage(http::ResponseWriter& response, const http::Request&,
                    const Settings& settings) {
    // Built per request: four function objects, next to an ICMP exchange and a QR code.
    servePrintPageWith(response, settings, deviceProbes());
}

}  // namespace qrlabel::page
