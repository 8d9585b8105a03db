/*
 * Copies text byte by byte into a new string, with a character reference in place of each markup
 * character; as this is one pass, the '&' of a reference just written is not escaped again.
 */
#include "text/html_escape.hpp"

namespace qrlabel::text {

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&#34;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace qrlabel::text
