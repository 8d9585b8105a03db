#include "files/byte_ranges.hpp"

#include <limits>
#include <optional>

#include "http/field_values.hpp"
#include "text/ascii_case.hpp"
#include "text/decimal.hpp"

namespace qrlabel::files {
namespace {

// A saturated number needs no case of its own later: as a last position it is clamped to the end,
// and as a suffix length it selects the whole representation.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A run of one or more digits as a number, saturating at 2^64 - 1; nothing when `s` holds
// anything else.
std::optional<std::uint64_t> parseDigits(std::string_view s) {
    if (!text::isAllDigits(s)) return std::nullopt;
    return text::parseDecimal(s).value_or(kMax);
}

bool startsWithBytesUnit(std::string_view value) {
    return text::startsWithIgnoringAsciiCase(value, "bytes=");
}

// One list element as asked, before the size is considered. `last` is nothing for the open form
// "a-"; when set it is not below `first`.
struct RangeItem {
    bool isSuffix = false;
    std::uint64_t first = 0;  // or, for a suffix, its length
    std::optional<std::uint64_t> last;
};

std::optional<RangeItem> parseRangeItem(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view before = text.substr(0, dash);
    const std::string_view after = text.substr(dash + 1);
    RangeItem item;
    if (before.empty()) {
        const auto length = parseDigits(after);
        if (!length) return std::nullopt;
        item.isSuffix = true;
        item.first = *length;
        return item;
    }
    const auto first = parseDigits(before);
    if (!first) return std::nullopt;
    item.first = *first;
    if (!after.empty()) {
        item.last = parseDigits(after);
        if (!item.last || *item.last < item.first) return std::nullopt;
    }
    return item;
}

// The bytes `item` selects of a representation of `size` bytes, or nothing.
std::optional<ByteRange> resolve(const RangeItem& item, std::uint64_t size) {
    if (item.isSuffix) {
        if (item.first == 0 || size == 0) return std::nullopt;
        // A suffix longer than the representation takes all of it: of 1000 bytes, "-300" gives
        // 700-999 and "-5000" gives 0-999.
        const std::uint64_t length = item.first < size ? item.first : size;
        return ByteRange{size - length, length};
    }
    if (item.first >= size) return std::nullopt;
    // The subtraction cannot wrap, since size is above item.first and so at least 1. For
    // "900-2000" of 1000 bytes, last becomes 999 and the length 100.
    const std::uint64_t last = item.last && *item.last < size - 1 ? *item.last : size - 1;
    return ByteRange{item.first, last - item.first + 1};
}

// Has to agree with std::to_string, which writes the numbers counted here; 0 takes one digit,
// hence the start at 1.
std::size_t decimalLength(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

RangeRequest parseRangeHeader(std::string_view value, std::uint64_t size) {
    RangeRequest request;
    value = http::trimOptionalWhitespace(value);
    if (!startsWithBytesUnit(value)) return request;

    std::vector<RangeItem> items;
    bool isMalformed = false;
    bool isTooMany = false;
    http::forEachListItem(value.substr(6), [&](std::string_view element) {
        const auto item = parseRangeItem(element);
        isMalformed = !item;
        isTooMany = item && items.size() == kMaxRanges;
        if (isMalformed || isTooMany) return false;
        items.push_back(*item);
        return true;
    });
    if (isTooMany) return request;
    if (isMalformed) {
        request.outcome = RangeRequest::Outcome::unsatisfiable;
        return request;
    }
    if (items.empty()) {
        request.outcome = RangeRequest::Outcome::unsatisfiable;
        return request;
    }

    if (size == 0) {
        for (const RangeItem& item : items)
            if (item.isSuffix && item.first > 0) return request;
        request.outcome = RangeRequest::Outcome::unsatisfiable;
        return request;
    }

    std::uint64_t total = 0;
    for (const RangeItem& item : items) {
        if (const auto range = resolve(item, size)) {
            total += range->length;  // at most kMaxRanges * size: compared before it can wrap
            if (total > size) {
                request.ranges.clear();
                return request;
            }
            request.ranges.push_back(*range);
        }
    }
    request.outcome = request.ranges.empty() ? RangeRequest::Outcome::unsatisfiable
                                             : RangeRequest::Outcome::partial;
    return request;
}

std::string formatContentRange(const ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" +
           std::to_string(size);
}

std::string formatMultipartPartHead(std::string_view boundary, std::string_view contentType,
                                    const ByteRange& range, std::uint64_t size) {
    std::string head;
    head.append("--").append(boundary).append("\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n");
    head.append("Content-Range: ").append(formatContentRange(range, size)).append("\r\n\r\n");
    return head;
}

std::string formatMultipartClose(std::string_view boundary) {
    return "--" + std::string(boundary) + "--\r\n";
}

std::uint64_t multipartLength(std::string_view boundary, std::string_view contentType,
                              const std::vector<ByteRange>& ranges, std::uint64_t size) {
    // "--B\r\n" "Content-Type: T\r\n" "Content-Range: bytes " a "-" b "/" S "\r\n\r\n" bytes "\r\n"
    const std::uint64_t fixedPerPart = 2 + boundary.size() + 2 + 14 + contentType.size() + 2 + 21 +
                                       1 + 1 + decimalLength(size) + 4 + 2;
    // The closing delimiter comes first, then each part. With boundary "B", type "T" and bytes
    // 0-499 of 1234: 7 for the close, 55 fixed, 1 and 3 digits and 500 bytes make 566.
    std::uint64_t total = 2 + boundary.size() + 4;
    for (const ByteRange& range : ranges)
        total +=
            fixedPerPart + decimalLength(range.first) + decimalLength(range.last()) + range.length;
    return total;
}

}  // namespace qrlabel::files
