#include "ini/ini_references.hpp"

namespace qrlabel::ini {
namespace {

constexpr std::string_view kOpen = "%(";
constexpr std::size_t kNone = std::string_view::npos;

// Every occurrence of `from` in `value` replaced by `to`, or nullopt when the result would pass
// the length bound. Occurrences of a reference text never overlap: it starts with "%(" and its
// only ')' is the one before its final 's'.
std::optional<std::string> replaceAll(const std::string& value, std::string_view from,
                                      std::string_view to, std::size_t maxLength) {
    std::size_t count = 0;
    for (std::size_t at = value.find(from); at != kNone; at = value.find(from, at + from.size())) {
        ++count;
    }
    if (to.size() > from.size()) {
        // Checked by division: count * growth can overflow a 32-bit size_t.
        const std::size_t limit = std::max(maxLength, value.size());
        const std::size_t growth = to.size() - from.size();
        if (count > (limit - value.size()) / growth) return std::nullopt;
    }
    std::string result;
    result.reserve(value.size() - count * from.size() + count * to.size());
    std::size_t copied = 0;
    for (std::size_t at = value.find(from); at != kNone; at = value.find(from, at + from.size())) {
        result.append(value, copied, at - copied).append(to);
        copied = at + from.size();
    }
    result.append(value, copied);
    return result;
}

// `value`, the value as read of `keyName` in `sectionName`, with its references replaced as
// resolveValue says.
std::string substituteReferences(const IniDocument& document, std::string_view sectionName,
                                 std::string_view keyName, std::string value,
                                 const ReferenceBounds& bounds) {
    if (value.find('%') == kNone) return value;
    const std::string section = foldCase(sectionName);
    const std::string key = foldCase(keyName);
    for (int pass = 0; pass < bounds.passes; ++pass) {
        const std::optional<Reference> reference = findReference(value);
        if (!reference) break;
        const std::string text = value.substr(reference->offset, reference->length);
        const std::string name =
            foldCase(std::string_view(text).substr(kOpen.size(), text.size() - kOpen.size() - 2));
        const std::string* found = name == key ? nullptr : document.findFoldedValue(section, name);
        if (found == nullptr) found = document.findFoldedValue(kDefaultSection, name);
        if (found == nullptr) break;
        std::optional<std::string> replaced = replaceAll(value, text, *found, bounds.length);
        if (!replaced) break;
        value = std::move(*replaced);
    }
    return value;
}

}  // namespace

std::optional<Reference> findReference(std::string_view value) {
    // `close` is the first ')' at or after `open + 2`. It only moves forward, which keeps the
    // search linear on text such as "%(%(%(..." with no ')' at all.
    std::size_t close = 0;
    bool closeKnown = false;
    for (std::size_t open = value.find(kOpen); open != kNone; open = value.find(kOpen, open + 1)) {
        const std::size_t nameStart = open + kOpen.size();
        if (!closeKnown || close < nameStart) {
            close = value.find(')', nameStart);
            closeKnown = true;
        }
        if (close == kNone) return std::nullopt;
        if (close > nameStart && close + 1 < value.size() && value[close + 1] == 's') {
            return Reference{open, close + 2 - open};
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolveValue(const IniDocument& document, std::string_view sectionName,
                                        std::string_view keyName, const ReferenceBounds& bounds) {
    const std::string* value = document.findValue(sectionName, keyName);
    if (value == nullptr) return std::nullopt;
    return substituteReferences(document, sectionName, keyName, *value, bounds);
}

}  // namespace qrlabel::ini
