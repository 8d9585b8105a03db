// The print page template's keys and the values one rendering fills them with.

#pragma once

#include <array>
#include <string>
#include <string_view>

#include "tmpl/template.hpp"

namespace qrlabel::page {

// The values of one rendering of the print page. Each field bears the name of its key in the
// page template; every key is present in every rendering. All texts are UTF-8 and are
// written into the page unescaped.
struct PageData {
    std::string QRCode;          // the 300 x 300 PNG of the QR code in base64
    std::string DeviceID;        // the label text: head text, device identifier, tail text
    std::string MACAddress;      // MAC address of the primary interface, or its failure text
    std::string IPAddress;       // IPv4 address of the primary interface, or its failure text
    std::string InternetStatus;  // kConnectedText, or kNotConnectedMarkup
    std::string MemorySize;      // total memory text
    std::string DiskSize;        // total disk size text
    std::string WebJQ;           // address of the jQuery script
};

inline constexpr const char* kConnectedText = "已连接";
inline constexpr const char* kNotConnectedMarkup = "<font style='color:red'>未连接</font>";

// The page template's keys and where each value lives; the one place the names are spelled.
struct PageKey {
    std::string_view name;
    std::string PageData::*field;
};
inline constexpr std::array<PageKey, 8> kPageKeys = {{
    {"QRCode", &PageData::QRCode},
    {"DeviceID", &PageData::DeviceID},
    {"MACAddress", &PageData::MACAddress},
    {"IPAddress", &PageData::IPAddress},
    {"InternetStatus", &PageData::InternetStatus},
    {"MemorySize", &PageData::MemorySize},
    {"DiskSize", &PageData::DiskSize},
    {"WebJQ", &PageData::WebJQ},
}};

// A PageData as the template engine looks it up. Holds a reference: `data` must outlive it.
class PageDataView final : public tmpl::Data {
public:
    explicit PageDataView(const PageData& data) : data_(data) {}
    const std::string* find(std::string_view key) const override {
        for (const PageKey& pageKey : kPageKeys) {
            if (pageKey.name == key) return &(data_.*pageKey.field);
        }
        return nullptr;
    }

private:
    const PageData& data_;
};

}  // namespace qrlabel::page
