#include "files/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::files {
namespace {

using Outcome = RangeRequest::Outcome;
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(ByteRanges, ParsesRangeHeaders) {
    struct Row {
        const char* name;
        std::string value;
        std::uint64_t size;
        Outcome outcome;
        std::vector<ByteRange> ranges;
    };
    const Row rows[] = {
        {"one range", "bytes=0-499", 1000, Outcome::partial, {{0, 500}}},
        {"last byte only", "bytes=999-999", 1000, Outcome::partial, {{999, 1}}},
        {"end clamped", "bytes=500-5000", 1000, Outcome::partial, {{500, 500}}},
        {"open ended", "bytes=900-", 1000, Outcome::partial, {{900, 100}}},
        {"suffix", "bytes=-100", 1000, Outcome::partial, {{900, 100}}},
        {"suffix longer than file", "bytes=-5000", 1000, Outcome::partial, {{0, 1000}}},
        {"space before = breaks the unit", "Bytes = 1-2", 10, Outcome::wholeFile, {}},
        {"unit upper case", "BYTES=1-2", 10, Outcome::partial, {{1, 2}}},
        {"several, in the order asked",
         "bytes=500-599, 0-9,-10",
         1000,
         Outcome::partial,
         {{500, 100}, {0, 10}, {990, 10}}},
        {"overlapping", "bytes=0-99,50-149", 1000, Outcome::partial, {{0, 100}, {50, 100}}},
        {"empty list elements", "bytes=, 0-1 ,,", 10, Outcome::partial, {{0, 2}}},
        {"unsatisfiable one dropped", "bytes=2000-3000,0-0", 1000, Outcome::partial, {{0, 1}}},
        {"start at size", "bytes=1000-", 1000, Outcome::unsatisfiable, {}},
        {"suffix of zero", "bytes=-0", 1000, Outcome::unsatisfiable, {}},
        {"none satisfiable", "bytes=5000-6000,7000-", 1000, Outcome::unsatisfiable, {}},
        {"last before first", "bytes=5-4", 1000, Outcome::unsatisfiable, {}},
        {"no dash", "bytes=5", 1000, Outcome::unsatisfiable, {}},
        {"letters", "bytes=a-b", 1000, Outcome::unsatisfiable, {}},
        {"negative", "bytes=--5", 1000, Outcome::unsatisfiable, {}},
        {"sign", "bytes=+1-2", 1000, Outcome::unsatisfiable, {}},
        {"nothing after unit", "bytes=", 1000, Outcome::unsatisfiable, {}},
        {"only commas", "bytes=,,", 1000, Outcome::unsatisfiable, {}},
        {"one bad range spoils the set", "bytes=0-1,x", 1000, Outcome::unsatisfiable, {}},
        {"unknown unit", "items=0-1", 1000, Outcome::wholeFile, {}},
        {"no unit", "0-1", 1000, Outcome::wholeFile, {}},
        {"empty header", "", 1000, Outcome::wholeFile, {}},
        {"sum beyond size", "bytes=0-,0-", 1000, Outcome::wholeFile, {}},
        {"lengths adding up to exactly the size",
         "bytes=0-599,200-599",
         1000,
         Outcome::partial,
         {{0, 600}, {200, 400}}},
        {"lengths adding up to one byte more", "bytes=0-599,199-599", 1000, Outcome::wholeFile, {}},
        {"huge start", "bytes=99999999999999999999999-", 1000, Outcome::unsatisfiable, {}},
        {"huge end", "bytes=10-99999999999999999999999", 1000, Outcome::partial, {{10, 990}}},
        {"huge suffix", "bytes=-99999999999999999999999", 1000, Outcome::partial, {{0, 1000}}},
        {"past 4 GiB", "bytes=4294967296-4294967305", 5 * kGiB, Outcome::partial, {{4 * kGiB, 10}}},
        {"suffix past 4 GiB", "bytes=-1", 5 * kGiB, Outcome::partial, {{5 * kGiB - 1, 1}}},
        {"empty file, suffix", "bytes=-1", 0, Outcome::wholeFile, {}},
        {"empty file, from 0", "bytes=0-", 0, Outcome::unsatisfiable, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RangeRequest got = parseRangeHeader(row.value, row.size);
        EXPECT_EQ(got.outcome, row.outcome);
        EXPECT_EQ(got.ranges, row.ranges);
    }
}

TEST(ByteRanges, IgnoresMoreThanTheMaximumNumberOfRanges) {
    std::string many = "bytes=0-0";
    // Starts at 1 because 0-0 is already there, which makes exactly kMaxRanges ranges. With one
    // byte each, their sum stays small, so it is the count that makes the longer list fall back to
    // the whole file.
    for (std::size_t i = 1; i < kMaxRanges; ++i)
        many += "," + std::to_string(i) + "-" + std::to_string(i);
    EXPECT_EQ(parseRangeHeader(many, 1000).ranges.size(), kMaxRanges);
    EXPECT_EQ(parseRangeHeader(many + ",200-200", 1000).outcome, Outcome::wholeFile);
}

TEST(ByteRanges, FormatsContentRange) {
    // The last byte is start plus length minus one: 0 + 500 - 1 = 499.
    EXPECT_EQ(formatContentRange({0, 500}, 1234), "bytes 0-499/1234");
    EXPECT_EQ(formatContentRange({5 * kGiB - 1, 1}, 5 * kGiB),
              "bytes 5368709119-5368709119/5368709120");
}

TEST(ByteRanges, MultipartLengthIsExact) {
    // The offsets have from one to ten digits, so the part heads differ in length and a fixed size
    // for each would give a wrong total.
    const std::vector<ByteRange> ranges = {{0, 1}, {9, 991}, {4 * kGiB, 12345}};
    const std::uint64_t size = 5 * kGiB;
    const std::string boundary = "0123456789abcdef01234567";
    const std::string type = "text/plain; charset=utf-8";
    std::uint64_t want = 0;
    // Each part is its head, its data and the two bytes of the line break after the data; the
    // closing line is added once at the end.
    for (const ByteRange& r : ranges)
        want += formatMultipartPartHead(boundary, type, r, size).size() + r.length + 2;
    want += formatMultipartClose(boundary).size();
    EXPECT_EQ(multipartLength(boundary, type, ranges, size), want);
    EXPECT_EQ(formatMultipartPartHead("B", "t/x", {9, 991}, 1000),
              "--B\r\nContent-Type: t/x\r\nContent-Range: bytes 9-999/1000\r\n\r\n");
    EXPECT_EQ(formatMultipartClose("B"), "--B--\r\n");
}

}  // namespace
}  // namespace qrlabel::files
