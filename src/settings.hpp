// The service's settings, read once at start from /etc/qrcode.conf.

#pragma once

#include <string>
#include <string_view>

#include "ini/ini_references.hpp"

namespace qrlabel {

inline constexpr const char* kSettingsPath = "/etc/qrcode.conf";
inline constexpr const char* kDefaultPcdnFile = "/etc/.velmora-id";
inline constexpr const char* kDefaultWebJq = "http://libs.baidu.com/jquery/1.4.4/jquery.min.js";

// The service's five settings, named after their keys in the settings file.
// Built once at start, then only read.
struct Settings {
    std::string QrHead;
    std::string QrEnd;
    std::string QrUrl;
    std::string PcdnFile = kDefaultPcdnFile;
    std::string WebJq = kDefaultWebJq;
};

// Reads /etc/qrcode.conf. Never fails: a missing, unreadable or void file gives the defaults,
// silently.
Settings loadSettings();

// The same for the file at `path`.
Settings loadSettingsFrom(const std::string& path);

// The settings that the text of a settings file gives: each key's value after reference
// substitution from the default section, else from the section "config", else its default.
// All five defaults when any line voids the text. `bounds`: the substitution's.
Settings parseSettings(std::string_view text, const ini::ReferenceBounds& bounds = {});

}  // namespace qrlabel
