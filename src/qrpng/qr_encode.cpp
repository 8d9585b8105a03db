#include "qrpng/qr_encode.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qrpng/mask_choice.hpp"

namespace qrlabel::qrpng {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

enum class Mode { Numeric, Alphanumeric, Byte };

// The largest character counts that the count fields of versions 27..40 hold (14, 13 and
// 16 bits, ISO/IEC 18004 table 3). The smaller versions have shorter fields, so a segment
// longer than this cannot be represented in any version.
constexpr std::size_t kMaxNumericChars = (std::size_t{1} << 14) - 1;
constexpr std::size_t kMaxAlphanumericChars = (std::size_t{1} << 13) - 1;
constexpr std::size_t kMaxByteChars = (std::size_t{1} << 16) - 1;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAlphanumericChar(char c) {
    if (isDigit(c) || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    switch (c) {
        case ' ': case '$': case '%': case '*': case '+': case '-': case '.': case '/': case ':':
            return true;
        default:
            return false;
    }
}

// The most general mode that `payload` needs; it becomes one segment of that mode.
Mode chooseMode(std::string_view payload) {
    Mode mode = Mode::Numeric;
    for (const char c : payload) {
        if (isDigit(c)) {
            continue;
        }
        if (!isAlphanumericChar(c)) {
            return Mode::Byte;
        }
        mode = Mode::Alphanumeric;
    }
    return mode;
}

std::size_t maxChars(Mode mode) {
    switch (mode) {
        case Mode::Numeric: return kMaxNumericChars;
        case Mode::Alphanumeric: return kMaxAlphanumericChars;
        case Mode::Byte: return kMaxByteChars;
    }
    return 0;
}

// Precondition: every byte of `payload` belongs to `mode`, and payload.size() <= maxChars(mode).
QrSegment makeSegment(std::string_view payload, Mode mode) {
    switch (mode) {
        case Mode::Numeric:
            // The library's text factories read up to a NUL, which these modes never contain.
            return QrSegment::makeNumeric(std::string(payload).c_str());
        case Mode::Alphanumeric:
            return QrSegment::makeAlphanumeric(std::string(payload).c_str());
        case Mode::Byte:
            break;
    }
    // Raw bytes, unchanged: no character-set conversion, and NUL bytes are kept.
    return QrSegment::makeBytes(std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

}  // namespace

sys::Result<QrSymbol> encodeQr(std::string_view payload) {
    using R = sys::Result<QrSymbol>;
    // The library would encode an empty payload as a valid version-1 symbol.
    if (payload.empty()) {
        return R::failure(kNoDataText);
    }
    // Checked first: every payload that no count field can carry gets this text, even though it
    // is also too long for version 40, which the library alone would report.
    if (payload.size() > kMaxByteChars) {
        return R::failure(kLengthNotRepresentableText);
    }
    const Mode mode = chooseMode(payload);
    if (payload.size() > maxChars(mode)) {
        return R::failure(kLengthNotRepresentableText);
    }
    try {
        const std::vector<QrSegment> segments{makeSegment(payload, mode)};
        // The library, given no mask, builds and scores all eight masked symbols, which costs
        // about ten times one build. We build once with mask 0 and score the eight candidates
        // the same way on a compact copy; the winner's modules are the symbol itself, so the
        // library is not asked to build it again.
        const QrCode first = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM,
                                                    QrCode::MIN_VERSION, QrCode::MAX_VERSION,
                                                    /*mask=*/0, /*boostEcl=*/false);
        return R::success(applyBestMask(first));
    } catch (const qrcodegen::data_too_long&) {
        return R::failure(kTooLongText);
    } catch (const std::length_error&) {
        return R::failure(kLengthNotRepresentableText);
    }
}

}  // namespace qrlabel::qrpng
