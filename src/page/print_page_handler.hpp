// Answers a request with the device's QR-code print page.

#pragma once

#include "http/request.hpp"
#include "page/device_probes.hpp"
#include "settings.hpp"

namespace qrlabel::page {

// servePrintPageWith this device's probes (deviceProbes()), for any request: the request is
// not looked at.
void servePrintPage(http::ResponseWriter& response, const http::Request& request,
                    const Settings& settings);

// Answers with the print page, asking `probes` for the device facts. In this order: read the
// identifier file (PcdnFile) up to 128 KiB, refuse a longer one as too long to encode and an
// empty one, form the label text (QrHead + trimmed identifier + QrEnd) and the payload (QrUrl
// + the label text trimmed), encode the QR code and its 300 x 300 PNG in base64, prepare the
// page template, call getNetworkIdentity, checkInternetConnection and getMemorySize, set
// "Content-Type: text/html", call getDiskSize while filling the page data, and render the
// page into the response. A failed step ends the request with one plain-text reply
// (http::writeErrorReply) with status 500 naming the step:
//   "无法读取文件: <open|read> PATH: <reason>"   "文件内容为空"
//   "二维码生成失败: <encoder text>" (for a file over 128 KiB: "length too long to be
//   represented")                                  "模板解析失败: <parse error>"
//   "模板渲染失败: <render error>" (appended to the page when its first bytes are out).
void servePrintPageWith(http::ResponseWriter& response, const Settings& settings,
                        const DeviceProbes& probes);

}  // namespace qrlabel::page
