#include "settings.hpp"

#include <new>
#include <optional>
#include <stdexcept>

#include "ini/ini_parser.hpp"
#include "ini/ini_references.hpp"
#include "sys/read_file.hpp"

namespace qrlabel {
namespace {

constexpr std::string_view kConfigSection = "config";

void takeSetting(const ini::IniDocument& document, std::string_view key, std::string& field,
                 const ini::ReferenceBounds& bounds) {
    std::optional<std::string> value =
        ini::resolveValue(document, ini::kDefaultSection, key, bounds);
    if (!value) value = ini::resolveValue(document, kConfigSection, key, bounds);
    if (value) field = std::move(*value);
}

}  // namespace

Settings parseSettings(std::string_view text, const ini::ReferenceBounds& bounds) {
    const std::optional<ini::IniDocument> document = ini::parseIni(text);
    Settings settings;
    if (!document) return settings;
    takeSetting(*document, "QrHead", settings.QrHead, bounds);
    takeSetting(*document, "QrEnd", settings.QrEnd, bounds);
    takeSetting(*document, "QrUrl", settings.QrUrl, bounds);
    takeSetting(*document, "PcdnFile", settings.PcdnFile, bounds);
    takeSetting(*document, "WebJq", settings.WebJq, bounds);
    return settings;
}

Settings loadSettingsFrom(const std::string& path) {
    // Settings never stop the service: a file too large for memory counts as unreadable.
    try {
        const sys::Result<std::string> text = sys::readFile(path);
        return text ? parseSettings(text.value()) : Settings{};
    } catch (const std::bad_alloc&) {
        // Both handlers are needed: a string throws bad_alloc when allocation fails, but
        // length_error when the size asked for exceeds its max_size().
        return Settings{};
    } catch (const std::length_error&) {
        return Settings{};
    }
}

Settings loadSettings() { return loadSettingsFrom(kSettingsPath); }

}  // namespace qrlabel
