#include "settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>

#include "ini/ini_parser.hpp"
#include "ini/ini_references.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel {
namespace {

constexpr std::string_view kConfigSection = "config";

// The whole file, or nullopt when it cannot be opened or read (a directory included).
std::optional<std::string> readWholeFile(const std::string& path) {
    const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

void takeSetting(const ini::IniDocument& document, std::string_view key, std::string& field) {
    std::optional<std::string> value = ini::resolveValue(document, ini::kDefaultSection, key);
    if (!value) value = ini::resolveValue(document, kConfigSection, key);
    if (value) field = std::move(*value);
}

}  // namespace

Settings parseSettings(std::string_view text) {
    const std::optional<ini::IniDocument> document = ini::parseIni(text);
    Settings settings;
    if (!document) return settings;
    takeSetting(*document, "QrHead", settings.QrHead);
    takeSetting(*document, "QrEnd", settings.QrEnd);
    takeSetting(*document, "QrUrl", settings.QrUrl);
    takeSetting(*document, "PcdnFile", settings.PcdnFile);
    takeSetting(*document, "WebJq", settings.WebJq);
    return settings;
}

Settings loadSettingsFrom(const std::string& path) {
    // Settings never stop the service: a file too large for memory counts as unreadable.
    try {
        const std::optional<std::string> text = readWholeFile(path);
        return text ? parseSettings(*text) : Settings{};
    } catch (const std::bad_alloc&) {
        return Settings{};
    } catch (const std::length_error&) {
        return Settings{};
    }
}

Settings loadSettings() { return loadSettingsFrom(kSettingsPath); }

}  // namespace qrlabel
