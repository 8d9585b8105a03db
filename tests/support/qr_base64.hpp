// The QR image value the tests expect on the print page for a payload.

#pragma once

#include <gtest/gtest.h>

#include <string>

#include "png/png_writer.hpp"
#include "qr/qr_encode.hpp"
#include "text/base64.hpp"

namespace qrlabel::testing {

// The QRCode value the print page must carry for `payload`: the base64 text of the PNG image
// of its symbol, built by the same steps the page uses. A failed step fails the calling test.
inline std::string qrBase64For(const std::string& payload) {
    const auto qr = qr::encodeQr(payload);
    EXPECT_TRUE(qr.ok()) << qr.error();
    const auto png = png::renderPng(qr.value(), png::kImageSize);
    EXPECT_TRUE(png.ok());
    return text::encodeBase64(png.value());
}

}  // namespace qrlabel::testing
