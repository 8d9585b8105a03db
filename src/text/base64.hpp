// Encodes bytes as base64 text, for images inlined in a page.

#pragma once

#include <string>
#include <string_view>

namespace qrlabel::text {

// RFC 4648 base64: standard alphabet, padded with '=', no line breaks.
std::string encodeBase64(std::string_view bytes);

}  // namespace qrlabel::text
