#include "probes/memory_size.hpp"

#include <cstdint>
#include <optional>

#include "probes/size_text.hpp"
#include "sys/read_file.hpp"
#include "text/decimal.hpp"
#include "text/unicode_space.hpp"

namespace qrlabel::probes {
namespace {

constexpr std::string_view kMemTotalLabel = "MemTotal:";

// The second white-space separated field of `line`, or nothing when it has fewer than two.
// Scanning byte by byte is safe: a white-space character only ever starts at a lead byte,
// and leadingSpaceLength answers 0 at continuation bytes and invalid UTF-8.
std::optional<std::string_view> findSecondField(std::string_view line) {
    std::size_t fieldsSeen = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size()) {
            const std::size_t space = text::leadingSpaceLength(line.substr(pos));
            if (space == 0) break;
            pos += space;
        }
        if (pos == line.size()) break;
        const std::size_t start = pos;
        while (pos < line.size() && text::leadingSpaceLength(line.substr(pos)) == 0) ++pos;
        if (++fieldsSeen == 2) return line.substr(start, pos - start);
    }
    return std::nullopt;
}

}  // namespace

std::string describeMemInfo(std::string_view memInfo) {
    std::size_t lineStart = 0;
    while (lineStart <= memInfo.size()) {
        const std::size_t lineEnd = std::min(memInfo.find('\n', lineStart), memInfo.size());
        const std::string_view line = memInfo.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.starts_with(kMemTotalLabel)) continue;
        const std::optional<std::string_view> number = findSecondField(line);
        if (!number) continue;
        const std::optional<std::uint64_t> kib = text::parseDecimal(*number);
        if (!kib) return kMemoryMalformedText;
        // The conversion rounds to nearest (exact below 2^53); dividing by 1024 is exact.
        return formatSizeText(static_cast<double>(*kib) / 1024.0 / 1024.0);
    }
    return kMemoryNotFoundText;
}

std::string getMemorySize() {
    const sys::Result<std::string> memInfo = sys::readFile("/proc/meminfo");
    if (!memInfo) return kMemoryUnreadableText;
    return describeMemInfo(memInfo.value());
}

}  // namespace qrlabel::probes
