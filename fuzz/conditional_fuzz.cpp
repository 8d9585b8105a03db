// Any conditional header fields (the input split at line feeds into If-Match,
// If-None-Match, If-Modified-Since, If-Unmodified-Since and If-Range; the first byte picks the
// method and the modification time): evaluation never fails, and every date that parses
// formats and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "files/conditional.hpp"
#include "http/http_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel::files;
    using namespace qrlabel::http;
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::string_view> fields[5];
    for (auto& field : fields) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) field = line;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    const ConditionalHeaders headers{fields[0], fields[1], fields[2], fields[3], fields[4]};
    const std::optional<std::int64_t> lastModified =
        (control & 2) ? std::nullopt : std::optional<std::int64_t>(784111777);
    const Precondition result = evaluatePreconditions(headers, (control & 1) != 0, lastModified);
    if (result == Precondition::notModified && (control & 1) == 0) std::abort();
    isRangeHonoured(fields[4], lastModified);

    for (const auto& field : fields) {
        if (!field) continue;
        // (A leap second on 31 Dec 9999 gives a time in the year 10000, which no HTTP date
        // can carry: only four-digit years must come back.)
        if (const auto seconds = parseHttpDate(*field)) {
            const std::string text = formatHttpDate(*seconds);
            if (text.size() == 29 && parseHttpDate(text) != seconds) std::abort();
        }
    }
    return 0;
}
