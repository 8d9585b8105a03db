#include "settings.hpp"

namespace qrlabel {

Settings loadSettingsFrom(const std::string&) { return Settings{}; }
Settings loadSettings() { return loadSettingsFrom(kSettingsPath); }

}  // namespace qrlabel
