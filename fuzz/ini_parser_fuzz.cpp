// Any bytes as a settings file: the INI reader, reference substitution and the settings
// built from them must neither crash nor grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ini/ini_parser.hpp"
#include "ini/ini_references.hpp"
#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ini::IniDocument> document = ini::parseIni(text);
    if (document) {
        if (document->findSection(ini::kDefaultSection) == nullptr) std::abort();
        // Keys resolve within the substitution bound. (A few per section: a value can take
        // 99 passes over a mebibyte, and a run should try many inputs.)
        for (const std::string_view section : {"default", "config", "DEFAULT"}) {
            const auto* keys = document->findSection(section);
            if (keys == nullptr) continue;
            int tried = 0;
            for (const auto& [key, value] : *keys) {
                if (++tried > 4) break;
                const auto resolved = ini::resolveValue(*document, section, key);
                if (resolved &&
                    resolved->size() > std::max(value.size(), ini::kMaxSubstitutedLength))
                    std::abort();
            }
        }
    }
    const Settings settings = parseSettings(text);
    // A void file gives the defaults.
    if (!document && (settings.PcdnFile != kDefaultPcdnFile || settings.WebJq != kDefaultWebJq))
        std::abort();
    return 0;
}
