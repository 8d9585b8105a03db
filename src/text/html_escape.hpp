// Escapes text for HTML.

#pragma once

#include <string>
#include <string_view>

namespace qrlabel::text {

// `text` with &, <, >, " and ' replaced by character references (&amp; &lt; &gt; &#34;
// &#39;), safe in element content and in quoted attribute values. Other bytes, UTF-8
// included, stay as they are.
std::string escapeHtml(std::string_view text);

}  // namespace qrlabel::text
