// Any file head and any file name: the sniffer and the extension table always give a type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/content_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel::files;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view sniffed = sniffContentType(bytes);
    if (sniffed.empty()) std::abort();
    // Only the first kSniffLength bytes count.
    if (bytes.size() > kSniffLength && sniffContentType(bytes.substr(0, kSniffLength)) != sniffed)
        std::abort();
    // The same bytes as a file name: a known extension or "".
    const std::string_view byName = contentTypeForName(bytes);
    if (!byName.empty() && byName.find('/') == std::string_view::npos) std::abort();
    return 0;
}
