// Any bytes as a settings file: the INI reader, reference substitution and the settings
// built from them must neither crash nor grow without bound. The substitution runs with small
// bounds (ReferenceBounds), so that short inputs reach both and a run tries thousands of
// inputs a second; the bounds' code is the same at any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ini/ini_parser.hpp"
#include "ini/ini_references.hpp"
#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel;
    // 6 passes and 512 bytes: a chain of doubling keys passes the length in a few lines, a
    // chain of seven keys runs out of passes.
    constexpr ini::ReferenceBounds kBounds{6, 512};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ini::IniDocument> document = ini::parseIni(text);
    if (document) {
        if (document->findSection(ini::kDefaultSection) == nullptr) std::abort();
        for (const std::string_view section : {"default", "config", "DEFAULT"}) {
            const auto* keys = document->findSection(section);
            if (keys == nullptr) continue;
            for (const auto& [key, value] : *keys) {
                const auto resolved = ini::resolveValue(*document, section, key, kBounds);
                if (resolved && resolved->size() > std::max(value.size(), kBounds.length))
                    std::abort();
            }
        }
    }
    const Settings settings = parseSettings(text, kBounds);
    // A void file gives the defaults.
    if (!document && (settings.PcdnFile != kDefaultPcdnFile || settings.WebJq != kDefaultWebJq))
        std::abort();
    return 0;
}
