#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/template.hpp"

namespace qrlabel::tmpl {
namespace {

using detail::Node;

// Line breaks count too, so an action may spread over several lines; its errors name the line
// where it opened.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentifier(std::string_view name) {
    if (name.empty() || !isLetter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c); });
}

// How a list of nodes ended.
enum class Stop { eof, elseAction, endAction };

class Parser {
public:
    Parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

    // The outermost list may end only at the end of the text: an {{else}} or {{end}} that stops it
    // belongs to no {{if}}.
    bool parseAll(std::vector<Node>& nodes) {
        Stop stop{};
        if (!parseList(nodes, stop, 0)) return false;
        if (stop == Stop::elseAction) return fail(stopLine_, "unexpected {{else}}");
        if (stop == Stop::endAction) return fail(stopLine_, "unexpected {{end}}");
        return true;
    }

    // Moves the message out, so it is to be called once, after parseAll has returned false.
    std::string takeError() { return std::move(error_); }

private:
    // One word of an action.
    struct Token {
        enum class Kind { word, field, string, close, eof } kind;
        std::string text;  // word, field (without the dot), string (unescaped)
    };

    // The result is false in every case, so that a caller can store the message and leave with one
    // `return fail(...)`.
    bool fail(int line, const std::string& what) {
        error_ = "template: " + std::string(name_) + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    // 1-based line of byte `pos`; positions are asked for in increasing order.
    int lineAt(std::size_t pos) {
        // Adds only the line feeds since the last call, so a whole parse counts each stretch of
        // text once. A `pos` smaller than the last one would give std::count a reversed range.
        lineCount_ +=
            static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(countedTo_),
                                        text_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
        countedTo_ = pos;
        return lineCount_;
    }

    // Parses nodes into `nodes` up to the end of the text or an {{else}} or {{end}}, which
    // it consumes and reports in `stop`.
    bool parseList(std::vector<Node>& nodes, Stop& stop, int depth) {
        if (depth > kMaxIfNesting) return fail(lineAt(pos_), "{{if}} nested too deeply");
        for (;;) {
            const std::size_t open = text_.find("{{", pos_);
            const std::size_t textEnd = open == std::string_view::npos ? text_.size() : open;
            if (textEnd > pos_) {
                Node node;
                node.text = std::string(text_.substr(pos_, textEnd - pos_));
                nodes.push_back(std::move(node));
            }
            if (open == std::string_view::npos) {
                pos_ = text_.size();
                stop = Stop::eof;
                return true;
            }
            actionLine_ = lineAt(open);
            pos_ = open + 2;
            Token first;
            if (!nextToken(first)) return false;
            switch (first.kind) {
                case Token::Kind::field: {
                    Node node;
                    node.kind = Node::Kind::field;
                    node.line = actionLine_;
                    node.text = std::move(first.text);
                    if (!expectClose("field action")) return false;
                    nodes.push_back(std::move(node));
                    break;
                }
                case Token::Kind::word:
                    if (first.text == "if") {
                        Node node;
                        if (!parseIf(node, depth)) return false;
                        nodes.push_back(std::move(node));
                    } else if (first.text == "else" || first.text == "end") {
                        stopLine_ = actionLine_;
                        if (!expectClose("{{" + first.text + "}}")) return false;
                        stop = first.text == "else" ? Stop::elseAction : Stop::endAction;
                        return true;
                    } else {
                        return fail(actionLine_, "unknown action \"" + first.text + "\"");
                    }
                    break;
                case Token::Kind::string:
                    return fail(actionLine_, "unknown action: a string literal alone");
                case Token::Kind::close:
                    return fail(actionLine_, "empty action");
                case Token::Kind::eof:
                    return fail(actionLine_, "unclosed action");
            }
        }
    }

    // After "if": eq .Key "literal" }} nodes [{{else}} nodes] {{end}}
    bool parseIf(Node& node, int depth) {
        // Parsing the branches overwrites actionLine_, and a missing {{end}} is reported at the
        // {{if}} it belongs to.
        const int ifLine = actionLine_;
        node.kind = Node::Kind::ifEq;
        node.line = ifLine;
        const char* form = "{{if}} takes the form {{if eq .Key \"text\"}}";
        Token token;
        if (!nextWordInAction(token)) return false;
        if (token.kind != Token::Kind::word || token.text != "eq") return fail(ifLine, form);
        if (!nextWordInAction(token)) return false;
        if (token.kind != Token::Kind::field) return fail(ifLine, form);
        node.text = std::move(token.text);
        if (!nextWordInAction(token)) return false;
        if (token.kind != Token::Kind::string) return fail(ifLine, form);
        node.literal = std::move(token.text);
        if (!expectClose("{{if}}")) return false;

        Stop stop{};
        if (!parseList(node.whenEqual, stop, depth + 1)) return false;
        if (stop == Stop::elseAction) {
            // `stop` is reused for the second list, which may end only at {{end}}; another
            // {{else}} is an error.
            if (!parseList(node.otherwise, stop, depth + 1)) return false;
            if (stop == Stop::elseAction) return fail(stopLine_, "unexpected {{else}}");
        }
        // Covers both branches, since `stop` tells how the last list parsed came to its end.
        if (stop == Stop::eof) return fail(ifLine, "{{if}} has no {{end}}");
        return true;
    }

    // nextToken, where the end of the text means the action was never closed.
    bool nextWordInAction(Token& token) {
        if (!nextToken(token)) return false;
        if (token.kind == Token::Kind::eof) return fail(actionLine_, "unclosed action");
        return true;
    }

    // Consumes the "}}" that must come next. `what` names the construct in the message: {{.Key x}}
    // gives "unexpected word after field action".
    bool expectClose(const std::string& what) {
        Token token;
        if (!nextWordInAction(token)) return false;
        if (token.kind != Token::Kind::close) {
            return fail(actionLine_, "unexpected word after " + what);
        }
        return true;
    }

    // Reads one token at the cursor. White space, a quote or "}}" ends a word, so {{.Key}} needs
    // no spaces and .Key"x" is two tokens. The end of the text is reported as a token, not as a
    // failure; the callers turn it into an error.
    bool nextToken(Token& token) {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
        // parseIf reuses one token whose text it may have moved from, and lexString appends to
        // this string, so it has to start empty.
        token.text.clear();
        if (pos_ >= text_.size()) {
            token.kind = Token::Kind::eof;
            return true;
        }
        // compare shortens its range at the end of the text, so a single '}' as the last byte does
        // not match and is read as a word.
        if (text_.compare(pos_, 2, "}}") == 0) {
            pos_ += 2;
            token.kind = Token::Kind::close;
            return true;
        }
        if (text_[pos_] == '"') return lexString(token);
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != '"' &&
               text_.compare(pos_, 2, "}}") != 0) {
            ++pos_;
        }
        // Never empty, so word[0] exists: the checks above rule out white space, a quote and "}}"
        // at `start`, and the loop advances at least once.
        const std::string_view word = text_.substr(start, pos_ - start);
        if (word[0] == '.') {
            const std::string_view key = word.substr(1);
            if (!isIdentifier(key)) {
                return fail(actionLine_, "bad field name \"" + std::string(word) + "\"");
            }
            token.kind = Token::Kind::field;
            token.text = std::string(key);
        } else {
            token.kind = Token::Kind::word;
            token.text = std::string(word);
        }
        return true;
    }

    // Expects the cursor on the opening quote and leaves it just after the closing one, decoding
    // escapes on the way. Braces have no meaning here, so a "}}" inside the literal does not close
    // the action.
    bool lexString(Token& token) {
        token.kind = Token::Kind::string;
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\n') break;
            if (c != '\\') {
                token.text += c;
                continue;
            }
            // A backslash as the last byte has nothing to escape, so the literal counts as not
            // closed.
            if (pos_ >= text_.size()) break;
            switch (text_[pos_++]) {
                case '"':
                    token.text += '"';
                    break;
                case '\\':
                    token.text += '\\';
                    break;
                case 'n':
                    token.text += '\n';
                    break;
                case 't':
                    token.text += '\t';
                    break;
                case 'r':
                    token.text += '\r';
                    break;
                default:
                    return fail(actionLine_, "bad string literal: unknown escape");
            }
        }
        return fail(actionLine_, "bad string literal: not closed");
    }

    std::string_view name_;
    std::string_view text_;
    std::size_t pos_ = 0;
    // Line feeds before this byte are already included in lineCount_.
    std::size_t countedTo_ = 0;
    int lineCount_ = 1;
    int actionLine_ = 1;  // line of the action being parsed
    int stopLine_ = 1;    // line of the last {{else}} or {{end}}
    std::string error_;
};

}  // namespace

// The nodes and the name are copies, so the template does not depend on `name` or `text` after the
// call. On failure the nodes parsed so far are dropped.
sys::Result<Template> Template::parse(std::string_view name, std::string_view text) {
    Parser parser(name, text);
    std::vector<Node> nodes;
    if (!parser.parseAll(nodes)) return sys::Result<Template>::failure(parser.takeError());
    return sys::Result<Template>::success(Template(std::string(name), std::move(nodes)));
}

}  // namespace qrlabel::tmpl
