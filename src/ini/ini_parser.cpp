#include "ini/ini_parser.hpp"

#include <string>

#include "text/unicode_space.hpp"

namespace qrlabel::ini {
namespace {

using text::trimLeadingUnicodeSpace;
using text::trimUnicodeSpace;

constexpr std::string_view kTripleQuote = R"(""")";
constexpr std::string_view kDelimiters = "=:";

// Hands out the lines of a text one by one, each with its line feed where it has one.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool atEnd() const noexcept { return text_.empty(); }

    // Precondition: !atEnd().
    std::string_view next() noexcept {
        const std::size_t feed = text_.find('\n');
        const std::size_t length = feed == std::string_view::npos ? text_.size() : feed + 1;
        const std::string_view line = text_.substr(0, length);
        text_.remove_prefix(length);
        return line;
    }

private:
    std::string_view text_;
};

std::string_view skipByteOrderMark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
    if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return text.substr(2);
    return text;
}

struct KeyName {
    std::string_view name;    // trimmed, not yet folded
    std::size_t valueOffset;  // first byte after the delimiter
};

// Precondition: `line` is not empty and does not start with white space.
std::optional<KeyName> readKeyName(std::string_view line) {
    std::string_view quote;
    if (line.front() == '"') {
        // The line break counts towards the length, so `"""a=\n` opens a """ name.
        quote = line.size() > 6 && line.starts_with(kTripleQuote) ? kTripleQuote : "\"";
    } else if (line.front() == '`') {
        quote = "`";
    }
    if (!quote.empty()) {
        const std::size_t close = line.find(quote, quote.size());
        if (close == std::string_view::npos) return std::nullopt;
        const std::size_t delimiter = line.find_first_of(kDelimiters, close + quote.size());
        if (delimiter == std::string_view::npos) return std::nullopt;
        const std::string_view name =
            trimUnicodeSpace(line.substr(quote.size(), close - quote.size()));
        if (name.empty()) return std::nullopt;
        return KeyName{name, delimiter + 1};
    }
    const std::size_t delimiter = line.find_first_of(kDelimiters);
    if (delimiter == std::string_view::npos || delimiter == 0) return std::nullopt;
    const std::string_view name = trimUnicodeSpace(line.substr(0, delimiter));
    if (name.empty()) return std::nullopt;  // cannot happen: the line starts with no space
    return KeyName{name, delimiter + 1};
}

// `body` is the rest of the opening line after the opening quote. The value runs to the last
// `quote` of the first line that holds one, line breaks included; nullopt when no line does.
std::optional<std::string> readQuotedValue(std::string_view body, std::string_view quote,
                                           LineReader& lines) {
    if (const std::size_t close = body.rfind(quote); close != std::string_view::npos) {
        return std::string(body.substr(0, close));
    }
    std::string value(body);
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        if (const std::size_t close = line.rfind(quote); close != std::string_view::npos) {
            value.append(line.substr(0, close));
            return value;
        }
        value.append(line);
    }
    return std::nullopt;
}

// `head` is the trimmed first part without its final backslash. Appends trimmed lines while
// the text so far ends in a backslash; a blank line (consumed) or the end of the text stops.
std::string readContinuedValue(std::string_view head, LineReader& lines) {
    std::string value(head);
    while (!lines.atEnd()) {
        const std::string_view line = trimUnicodeSpace(lines.next());
        if (line.empty()) break;
        value.append(line);
        if (value.back() != '\\') break;
        value.pop_back();
    }
    return value;
}

// True iff `value` is `quote`, then text without `quote`, then `quote`.
bool isWrappedIn(std::string_view value, char quote) {
    return value.size() >= 2 && value.front() == quote && value.back() == quote &&
           value.find(quote, 1) == value.size() - 1;
}

// `rest` is the line after the key's delimiter, line break included.
std::optional<std::string> readValue(std::string_view rest, LineReader& lines) {
    const std::string_view start = trimLeadingUnicodeSpace(rest);
    if (start.empty()) return std::string();
    // Three double quotes open a quoted value even when nothing follows them on the last line
    // of the text; that value is then never closed, which voids the text.
    if (start.starts_with(kTripleQuote)) {
        return readQuotedValue(start.substr(kTripleQuote.size()), kTripleQuote, lines);
    }
    if (start.front() == '`') return readQuotedValue(start.substr(1), "`", lines);

    std::string_view value = trimUnicodeSpace(start);
    if (value.back() == '\\') {
        value.remove_suffix(1);
        return readContinuedValue(value, lines);
    }
    if (const std::size_t comment = value.find_first_of("#;"); comment != std::string_view::npos) {
        value = trimUnicodeSpace(value.substr(0, comment));
    }
    if (isWrappedIn(value, '\'') || isWrappedIn(value, '"')) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

}  // namespace

std::optional<IniDocument> parseIni(std::string_view text) {
    IniDocument document;
    std::string section(kDefaultSection);
    LineReader lines(skipByteOrderMark(text));
    while (!lines.atEnd()) {
        const std::string_view line = trimLeadingUnicodeSpace(lines.next());
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;

        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close == std::string_view::npos || close == 1) return std::nullopt;
            section = storedSectionName(line.substr(1, close - 1));
            document.openSection(section);
            continue;
        }

        const std::optional<KeyName> key = readKeyName(line);
        if (!key) return std::nullopt;
        std::optional<std::string> value = readValue(line.substr(key->valueOffset), lines);
        if (!value) return std::nullopt;
        document.setValue(section, key->name, std::move(*value));
    }
    return document;
}

}  // namespace qrlabel::ini
