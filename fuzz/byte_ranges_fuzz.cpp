// Any Range header for a representation of any size (the first 8 input bytes): the ranges
// given lie inside it, their count and sum are bounded, and the multipart length that the
// response announces is the length of the body that is built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "files/byte_ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel::files;
    if (size < 8) return 0;
    std::uint64_t fileSize = 0;
    std::memcpy(&fileSize, data, 8);
    // Small sizes matter most; keep about half the inputs under 64 KiB.
    if (fileSize & 1) fileSize = (fileSize >> 1) % 65536;
    const std::string_view value(reinterpret_cast<const char*>(data + 8), size - 8);

    const RangeRequest request = parseRangeHeader(value, fileSize);
    if (request.outcome != RangeRequest::Outcome::partial) {
        if (!request.ranges.empty()) std::abort();
        return 0;
    }
    if (request.ranges.empty() || request.ranges.size() > kMaxRanges) std::abort();
    std::uint64_t sum = 0;
    for (const ByteRange& range : request.ranges) {
        if (range.length == 0 || range.first >= fileSize || range.length > fileSize - range.first)
            std::abort();
        sum += range.length;
        const std::string text = formatContentRange(range, fileSize);
        if (text.rfind("bytes ", 0) != 0) std::abort();
    }
    if (sum > fileSize) std::abort();
    if (sum <= 1 << 16) {
        const std::string type = "text/plain; charset=utf-8";
        std::uint64_t built = 0;
        for (const ByteRange& range : request.ranges)
            built += formatMultipartPartHead("B0undary", type, range, fileSize).size() +
                     range.length + 2;
        built += formatMultipartClose("B0undary").size();
        if (built != multipartLength("B0undary", type, request.ranges, fileSize)) std::abort();
    }
    return 0;
}
