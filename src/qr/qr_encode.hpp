// Turns a payload into a QR symbol: the qr/ folder's way in.

#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string_view>
#include <vector>

#include "qr/qr_symbol.hpp"
#include "qr/segmentation.hpp"
#include "sys/result.hpp"

namespace qrlabel::qr {

inline constexpr const char* kNoDataText = "no data to encode";
inline constexpr const char* kTooLongText = "content too long to encode";
inline constexpr const char* kLengthNotRepresentableText = "length too long to be represented";

// Encodes `payload`'s bytes unchanged (no ECI, no character-set conversion) as a QR Code at
// error-correction level M, never raised: split and at the version that planSymbol plans
// (segment_plan.hpp), under the mask that withBestMask chooses (mask_choice.hpp); module for
// module the symbol that qrcodegen builds from the same segments at that version when it
// picks the mask itself.
// Fails with kNoDataText for an empty payload; with kLengthNotRepresentableText when the
// payload has more characters than one segment of its most general mode can count even at
// versions 27..40 (16383 digits, 8191 alphanumeric characters, 65535 bytes), checked before
// the capacity; otherwise with kTooLongText when no split fits version 40 (2331 bytes fit
// when all need byte mode).
sys::Result<QrSymbol> encodeQr(std::string_view payload);

// The library's segments for `split` of `payload`, in order.
std::vector<qrcodegen::QrSegment> makeQrSegments(std::string_view payload,
                                                 const Segmentation& split);

}  // namespace qrlabel::qr
