// Reads Range headers and frames partial responses (Content-Range, multipart/byteranges).

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.hpp"

namespace qrlabel::files {

// One satisfiable range of a representation: bytes [first, first + length), length >= 1.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;

    std::uint64_t last() const { return first + length - 1; }
    bool operator==(const ByteRange&) const = default;
};

// More ranges than this in one Range header, and the header is ignored.
using http::kMaxRanges;

struct RangeRequest {
    enum class Outcome {
        wholeFile,      // ignore the Range header: 200 with the whole representation
        partial,        // 206 with `ranges` (one or more, in the order asked)
        unsatisfiable,  // 416 with "Content-Range: bytes */SIZE"
    };
    Outcome outcome = Outcome::wholeFile;
    std::vector<ByteRange> ranges;
};

// Reads the value of a Range header (RFC 9110, section 14.2) for a representation of
// `size` bytes.
// - A unit other than "bytes" (any case), and an empty value: wholeFile, since a server
//   ignores units it does not know.
// - "bytes=" with a range set that breaks the grammar (no range at all, a non-digit, a last
//   position before the first): unsatisfiable.
// - "a-b", "a-" and the suffix form "-n": each is clamped to the representation; one that
//   starts at or past `size`, and "-0", is left out. None left: unsatisfiable. Numbers of
//   any length are read; those past 2^64 - 1 saturate, so they are simply too large.
// - More than kMaxRanges ranges, or ranges whose lengths add up to more than `size`
//   (overlapping requests meant to multiply the work): wholeFile.
// - An empty representation has no byte to select: a suffix range of it gives wholeFile
//   (the whole, empty, file), any other range set unsatisfiable.
RangeRequest parseRangeHeader(std::string_view value, std::uint64_t size);

// The Content-Range value for `range` of a representation of `size` bytes:
// "bytes 0-499/1234".
std::string formatContentRange(const ByteRange& range, std::uint64_t size);

// The headers that open one part of a multipart/byteranges body, the delimiter line
// before them included: "--B\r\nContent-Type: T\r\nContent-Range: bytes a-b/S\r\n\r\n".
// Each part's bytes are followed by "\r\n"; the body ends with formatMultipartClose().
std::string formatMultipartPartHead(std::string_view boundary, std::string_view contentType,
                                    const ByteRange& range, std::uint64_t size);

// The closing delimiter of a multipart/byteranges body: "--B--\r\n".
std::string formatMultipartClose(std::string_view boundary);

// The exact length of the multipart/byteranges body that the functions above make for
// `ranges`.
std::uint64_t multipartLength(std::string_view boundary, std::string_view contentType,
                              const std::vector<ByteRange>& ranges, std::uint64_t size);

}  // namespace qrlabel::files
