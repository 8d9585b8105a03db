#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string_view>

#include "sys/result.hpp"

namespace qrlabel::qrpng {

inline constexpr const char* kNoDataText = "no data to encode";
inline constexpr const char* kTooLongText = "content too long to encode";
inline constexpr const char* kLengthNotRepresentableText = "length too long to be represented";

// Encodes `payload`'s bytes unchanged (no ECI, no character-set conversion) as a QR Code at
// error-correction level M, never raised; the smallest version 1..40 that holds the
// payload in its shortest segmentation. Fails with one of the three texts above.
sys::Result<qrcodegen::QrCode> encodeQr(std::string_view payload);

}  // namespace qrlabel::qrpng
