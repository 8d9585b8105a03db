// Reads the text of an INI file, in our dialect, into an IniDocument.

#pragma once

#include <optional>
#include <string_view>

#include "ini/ini_document.hpp"

namespace qrlabel::ini {

// Parses the whole text of an INI file in our dialect:
// - lines end at each line feed; a leading UTF-8 byte-order mark (EF BB BF) or UTF-16 mark
//   (FE FF or FF FE) is skipped, with no conversion; Unicode white space (CR included) is
//   skipped at the start of each line, and blank lines and lines starting with '#' or ';' are
//   ignored;
// - "[name]" (up to the last ']' on the line) opens or re-opens a section, see
//   storedSectionName; key lines before the first header go to the default section;
// - "name = value" or "name: value", the name optionally quoted with ", """ or `; the value
//   unquoted (trimmed, inline comment cut, one pair of ' or " stripped), continued with a final
//   backslash, or quoted with """ or ` and then taken exactly, over several lines if needed;
// - a repeated key keeps its last value.
// Returns nullopt ("the file is void") when any line is a header without ']' or with an empty
// name, a key line without '=' or ':' (after a quoted name: after its closing quote), a key line
// that starts with '=' or ':' or has an empty quoted name, a quoted name without its closing
// quote on the same line, or a """ or ` value that the text never closes.
// Runs in time linear in the size of `text`; no line or text length limit.
std::optional<IniDocument> parseIni(std::string_view text);

}  // namespace qrlabel::ini
