#pragma once

#include <string>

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

// The same for any path; for tests.
Settings loadSettingsFrom(const std::string& path);

}  // namespace qrlabel
