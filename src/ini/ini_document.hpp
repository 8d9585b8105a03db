// A parsed settings file: its sections and keys, and how their names are folded.

#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qrlabel::ini {

// Stored name of the section that key lines before the first header belong to.
inline constexpr std::string_view kDefaultSection = "default";

// `name` in lower case: every character with a simple lower-case mapping in Unicode is replaced
// by it ("QrUrl" -> "qrurl", "ÄΣ" -> "äσ", U+0130 -> "i", KELVIN SIGN U+212A -> "k"); every
// other character, and every byte that is not part of valid UTF-8, is kept as it is.
std::string foldCase(std::string_view name);

// Stored name of the section that a header [headerName] opens: the name folded to lower case,
// except that exactly "DEFAULT" is kept as written. So [default], [Default] and [dEFAULT] all
// name kDefaultSection, while [DEFAULT] names a section of its own that no lookup reaches.
std::string storedSectionName(std::string_view headerName);

// A parsed INI file: sections by stored name, each holding keys by folded name with their
// values as read (before any reference substitution). The default section always exists.
// Built by the parser, then only read.
class IniDocument {
public:
    using KeyValues = std::map<std::string, std::string, std::less<>>;

    IniDocument();

    // Opens the section stored as `storedName` (see storedSectionName), empty if new.
    void openSection(const std::string& storedName);

    // Sets `keyName` (folded here) in the section stored as `storedName`, creating either as
    // needed. A key set again keeps the last value.
    void setValue(const std::string& storedName, std::string_view keyName, std::string value);

    // Value as read of `keyName` in the section `sectionName`, both folded to lower case first
    // (so "DEFAULT" finds the default section). nullptr when either is absent. The pointer
    // stays valid as long as the document is neither changed nor destroyed.
    const std::string* findValue(std::string_view sectionName, std::string_view keyName) const;

    // The same for names that are folded already.
    const std::string* findFoldedValue(std::string_view foldedSection,
                                       std::string_view foldedKey) const;

    // Keys of the section stored exactly as `storedName` (no folding), or nullptr.
    const KeyValues* findSection(std::string_view storedName) const;


private:
    std::map<std::string, KeyValues, std::less<>> sections_;
};

}  // namespace qrlabel::ini
