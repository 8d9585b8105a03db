// Names a file's content type from its name or, failing that, its first bytes.

#pragma once

#include <cstddef>
#include <string_view>

namespace qrlabel::files {

// How many leading bytes of a file decide its sniffed type.
inline constexpr std::size_t kSniffLength = 512;

// The content type that the extension of `fileName` names (the text after its last '.',
// compared without regard to ASCII case), or "" when the extension is unknown or missing.
// Text types carry "; charset=utf-8".
std::string_view contentTypeForName(std::string_view fileName);

// The content type of a file whose type is unknown, judged from its leading bytes the way
// the WHATWG MIME Sniffing standard identifies an unknown type (scriptable types included):
// HTML and XML, PDF, PostScript, byte-order marks, images, audio and video, archives and
// fonts by their signatures; then "text/plain; charset=utf-8" when none of the bytes is a
// binary control byte, else "application/octet-stream". Only the first kSniffLength bytes
// of `head` are looked at; an empty `head` is text.
std::string_view sniffContentType(std::string_view head);

}  // namespace qrlabel::files
