#pragma once

#include <string_view>

#include "qrpng/qr_symbol.hpp"
#include "sys/result.hpp"

namespace qrlabel::qrpng {

inline constexpr const char* kNoDataText = "no data to encode";
inline constexpr const char* kTooLongText = "content too long to encode";
inline constexpr const char* kLengthNotRepresentableText = "length too long to be represented";

// Encodes `payload`'s bytes unchanged (no ECI, no character-set conversion) as a QR Code at
// error-correction level M, never raised: one segment in the most general mode the payload
// needs (numeric, alphanumeric, else byte), the smallest version 1..40 that holds it, and the
// mask of lowest penalty score (the first of equal scores): module for module the symbol that
// qrcodegen builds when it picks the mask itself.
// Fails with kNoDataText for an empty payload; with kLengthNotRepresentableText when the
// segment has more characters than its count field holds even at versions 27..40 (16383
// digits, 8191 alphanumeric characters, 65535 bytes), checked before the capacity; otherwise
// with kTooLongText when version 40 cannot hold it (more than 2331 bytes in byte mode).
sys::Result<QrSymbol> encodeQr(std::string_view payload);

}  // namespace qrlabel::qrpng
