// Renders the page's templates: text with fields and one kind of condition.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.hpp"

// A plain-text template engine for a small notation:
//   text                          copied unchanged, white space included;
//   {{.Key}}                      the value stored under Key, written unchanged (no escaping);
//   {{if eq .Key "literal"}} A {{else}} B {{end}}
//                                 A when the value under Key equals the literal byte for byte,
//                                 else B; the {{else}} branch is optional.
// Spaces and tabs may stand around the words inside an action. Key is a letter or '_'
// followed by letters, digits or '_'. The literal is double-quoted with the escapes \" \\ \n
// \t \r; any other byte but a line feed stands for itself.
namespace qrlabel::tmpl {

// {{if}} actions may nest this deep, one inside the other; one more is refused, so that a
// hostile template cannot exhaust the stack of the parser or of a rendering.
inline constexpr int kMaxIfNesting = 100;

// Where a rendering goes. write() returns false when the bytes could not be taken; the
// rendering then stops with an error.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// The values of one rendering, looked up by key.
class Data {
public:
    virtual ~Data() = default;
    // The value under `key`, or nullptr when there is none.
    virtual const std::string* find(std::string_view key) const = 0;
};

namespace detail {
struct Node {
    enum class Kind { text, field, ifEq };
    Kind kind = Kind::text;
    int line = 0;                 // 1-based line of the action in the template text
    std::string text;             // text: the bytes; field and ifEq: the key
    std::string literal;          // ifEq: the text to compare with
    std::vector<Node> whenEqual;  // ifEq
    std::vector<Node> otherwise;  // ifEq
};
}  // namespace detail

// A parsed template; immutable once built, so one may be rendered from several threads.
class Template {
public:
    // Parses `text` under `name`. A malformed template fails with
    // "template: NAME:LINE: what is wrong", LINE counting from 1: an action without "}}",
    // an unknown action, {{else}} or {{end}} with no open {{if}}, an {{if}} without {{end}},
    // a field name that is not an identifier, a string literal that is not closed or holds
    // an unknown escape, {{if}} nested more than kMaxIfNesting deep ("nested too deeply").
    static sys::Result<Template> parse(std::string_view name, std::string_view text);

    // Writes the template filled with `data` into `sink` as it goes, and gives the number of
    // bytes written. Fails when a key used by the branch being rendered has no value
    // ("template: NAME:LINE: no value for key \"K\"") or when the sink refuses bytes
    // ("template: NAME: write failed"). Whatever was written before a failure stays written.
    sys::Result<std::size_t> render(const Data& data, Sink& sink) const;

private:
    Template(std::string name, std::vector<detail::Node> nodes)
        : name_(std::move(name)), nodes_(std::move(nodes)) {}

    std::string name_;
    std::vector<detail::Node> nodes_;
};

}  // namespace qrlabel::tmpl
