#include "qr/qr_encode.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qr/mask_choice.hpp"
#include "qr/segment_plan.hpp"
#include "qr/segmentation.hpp"

namespace qrlabel::qr {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The largest character counts that the count fields of versions 27..40 hold (14, 13 and
// 16 bits, ISO/IEC 18004 table 3). The smaller versions have shorter fields, so a payload
// longer than this in its most general mode cannot be one segment in any version.
std::size_t maxChars(SegmentMode mode) {
    return (std::size_t{1} << countFieldBits(mode, CountWidthClass::large)) - 1;
}

// Version 40 holds at most 5596 characters at level M, all of them digits: no longer payload
// can fit, however it is split, and none is handed to the segmentation.
constexpr std::size_t kMaxCharsAtVersion40 = 5596;

// Precondition: every byte of `text` fits `mode`.
QrSegment makeSegment(std::string_view text, SegmentMode mode) {
    switch (mode) {
        case SegmentMode::numeric:
            // The library's text factories read up to a NUL, which these modes never contain.
            return QrSegment::makeNumeric(std::string(text).c_str());
        case SegmentMode::alphanumeric:
            return QrSegment::makeAlphanumeric(std::string(text).c_str());
        case SegmentMode::byte:
            break;
    }
    // Raw bytes, unchanged: no character-set conversion, and NUL bytes are kept.
    return QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

std::vector<QrSegment> makeQrSegments(std::string_view payload, const Segmentation& split) {
    std::vector<QrSegment> segments;
    segments.reserve(split.segments.size());
    for (const Segment& segment : split.segments) {
        segments.push_back(
            makeSegment(payload.substr(segment.begin, segment.length), segment.mode));
    }
    return segments;
}

sys::Result<QrSymbol> encodeQr(std::string_view payload) {
    using R = sys::Result<QrSymbol>;
    // The library would encode an empty payload as a valid version-1 symbol.
    if (payload.empty()) {
        return R::failure(kNoDataText);
    }
    // Checked first: every payload that cannot be one segment of its most general mode gets
    // this text, even though it is also too long for version 40.
    if (payload.size() > maxChars(SegmentMode::byte) ||
        payload.size() > maxChars(mostGeneralMode(payload))) {
        return R::failure(kLengthNotRepresentableText);
    }
    if (payload.size() > kMaxCharsAtVersion40) {
        return R::failure(kTooLongText);
    }
    const std::optional<SymbolPlan> plan = planSymbol(payload);
    if (!plan) {
        return R::failure(kTooLongText);
    }
    try {
        // The library is held to our version: our segments fit it, and the smallest version
        // depends on how the payload is split for each range of count widths.
        // Given no mask, it would build and score all eight masked symbols, which costs about
        // ten times one build. We build once with mask 0 and score the eight candidates the
        // same way on a compact copy; the winner's modules are the symbol itself, so the
        // library is not asked to build it again.
        const QrCode first =
            QrCode::encodeSegments(makeQrSegments(payload, plan->segmentation), QrCode::Ecc::MEDIUM,
                                   plan->version, plan->version, /*mask=*/0, /*boostEcl=*/false);
        return R::success(withBestMask(first));
    } catch (const qrcodegen::data_too_long&) {
        return R::failure(kTooLongText);
    } catch (const std::length_error&) {
        return R::failure(kLengthNotRepresentableText);
    }
}

}  // namespace qrlabel::qr
