// A test-side reader of the print page's markup: its elements as a tree, and style rules.

#pragma once

// Written for the page's own markup, independently of the code under test: start and end tags
// with quoted or bare attributes, void elements, script and style content read as raw text.
// Anything else (comments, unquoted attribute values) is not needed and not read.

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qrlabel::page::testing {

struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // the text directly inside, children's text left out
    std::vector<std::unique_ptr<Element>> children;
    Element* parent = nullptr;

    bool hasClass(std::string_view wanted) const {
        const auto it = attributes.find("class");
        if (it == attributes.end()) return false;
        const std::string& list = it->second;
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = std::min(list.find(' ', at), list.size());
            if (std::string_view(list).substr(at, end - at) == wanted) return true;
            at = end + 1;
        }
        return false;
    }
    std::string attribute(const std::string& key) const {
        const auto it = attributes.find(key);
        return it == attributes.end() ? "" : it->second;
    }
    bool hasAttribute(const std::string& key) const { return attributes.count(key) != 0; }

    // Every element below this one, depth first, in document order.
    void collect(std::vector<const Element*>& out) const {
        for (const auto& child : children) {
            out.push_back(child.get());
            child->collect(out);
        }
    }
    std::vector<const Element*> descendants() const {
        std::vector<const Element*> out;
        collect(out);
        return out;
    }
    std::vector<const Element*> childElements() const {
        std::vector<const Element*> out;
        for (const auto& child : children) out.push_back(child.get());
        return out;
    }
    // The first element below this one with `id`, or nullptr.
    const Element* byId(std::string_view id) const {
        for (const Element* element : descendants())
            if (element->attribute("id") == id) return element;
        return nullptr;
    }
    std::vector<const Element*> byClass(std::string_view wanted) const {
        std::vector<const Element*> out;
        for (const Element* element : descendants())
            if (element->hasClass(wanted)) out.push_back(element);
        return out;
    }
    std::vector<const Element*> byName(std::string_view wanted) const {
        std::vector<const Element*> out;
        for (const Element* element : descendants())
            if (element->name == wanted) out.push_back(element);
        return out;
    }
    bool isInside(const Element* ancestor) const {
        for (const Element* up = parent; up != nullptr; up = up->parent)
            if (up == ancestor) return true;
        return false;
    }
};

// The document as a tree under a nameless root. Throws on an end tag that closes nothing
// open, an element left open at the end, or a tag cut short.
inline std::unique_ptr<Element> parseHtml(std::string_view html) {
    auto at_ = [html](std::size_t i) {
        if (i >= html.size()) throw std::runtime_error("tag cut short");
        return html[i];
    };
    auto find = [html](char wanted, std::size_t from) {
        const std::size_t found = html.find(wanted, from);
        if (found == std::string_view::npos) throw std::runtime_error("tag cut short");
        return found;
    };
    auto root = std::make_unique<Element>();
    Element* open = root.get();
    std::size_t at = 0;
    auto isVoid = [](const std::string& name) {
        return name == "meta" || name == "img" || name == "link" || name == "br" ||
               name == "input" || name == "!doctype";
    };
    while (at < html.size()) {
        const std::size_t lt = html.find('<', at);
        open->text.append(html.substr(at, lt == std::string_view::npos ? lt : lt - at));
        if (lt == std::string_view::npos) break;
        std::size_t p = lt + 1;
        const bool isEnd = at_(p) == '/';
        if (isEnd) ++p;
        std::string name;
        while (at_(p) != '>' && at_(p) != ' ' && at_(p) != '\n')
            name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(at_(p++)))));
        if (isEnd) {
            if (open->name != name) throw std::runtime_error("</" + name + "> closes nothing");
            open = open->parent;
            at = find('>', p) + 1;
            continue;
        }
        auto element = std::make_unique<Element>();
        element->name = name;
        element->parent = open;
        while (true) {
            while (at_(p) == ' ' || at_(p) == '\n') ++p;
            if (at_(p) == '>') break;
            std::string key;
            while (at_(p) != '=' && at_(p) != ' ' && at_(p) != '>') key.push_back(at_(p++));
            std::string value;
            if (at_(p) == '=') {
                const char quote = at_(++p);
                if (quote != '"' && quote != '\'') throw std::runtime_error("unquoted " + key);
                const std::size_t close = find(quote, p + 1);
                value = std::string(html.substr(p + 1, close - p - 1));
                p = close + 1;
            }
            element->attributes[key] = value;
        }
        at = p + 1;
        Element* added = element.get();
        open->children.push_back(std::move(element));
        if (name == "script" || name == "style") {
            const std::string closing = "</" + name + ">";
            const std::size_t end = html.find(closing, at);
            if (end == std::string_view::npos) throw std::runtime_error(name + " not closed");
            added->text = std::string(html.substr(at, end - at));
            at = end + closing.size();
        } else if (!isVoid(name)) {
            open = added;
        }
    }
    if (open != root.get()) throw std::runtime_error("<" + open->name + "> not closed");
    return root;
}

// Whether `element` matches one compound selector: an element name, "#id" or ".class",
// optionally followed by pseudo-classes (":hover", ":active", ":disabled"). `states` names
// the pseudo-classes that hold for the element besides ":disabled", which its attribute gives.
inline bool matchesCompound(const Element& element, std::string_view compound,
                            const std::vector<std::string>& states) {
    const std::size_t colon = std::min(compound.find(':'), compound.size());
    const std::string_view simple = compound.substr(0, colon);
    for (std::size_t at = colon; at < compound.size();) {
        const std::size_t end = std::min(compound.find(':', at + 1), compound.size());
        const std::string pseudo(compound.substr(at + 1, end - at - 1));
        const bool holds = pseudo == "disabled"
                               ? element.hasAttribute("disabled")
                               : std::find(states.begin(), states.end(), pseudo) != states.end();
        if (!holds) return false;
        at = end;
    }
    if (simple.empty()) return true;
    if (simple.starts_with('#')) return element.attribute("id") == simple.substr(1);
    if (simple.starts_with('.')) return element.hasClass(simple.substr(1));
    return element.name == simple;
}

inline std::vector<std::string_view> selectorParts(std::string_view selector) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at < selector.size();) {
        const std::size_t end = std::min(selector.find(' ', at), selector.size());
        if (end > at) parts.push_back(selector.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Whether `element` matches compound selectors joined by spaces (descendants), such as
// "#ddd .img img": the last names the element, the others its ancestors in order. The
// states hold for `element` only.
inline bool matchesSelector(const Element& element, std::string_view selector,
                            const std::vector<std::string>& states = {}) {
    std::vector<std::string_view> parts = selectorParts(selector);
    if (parts.empty() || !matchesCompound(element, parts.back(), states)) return false;
    parts.pop_back();
    for (const Element* up = element.parent; !parts.empty() && up != nullptr; up = up->parent)
        if (matchesCompound(*up, parts.back(), {})) parts.pop_back();
    return parts.empty();
}

// A selector's weight as (ids, classes and pseudo-classes, element names), compared in order.
inline std::array<int, 3> specificity(std::string_view selector) {
    std::array<int, 3> weight{0, 0, 0};
    for (const std::string_view part : selectorParts(selector)) {
        if (!part.empty() && part[0] != '#' && part[0] != '.' && part[0] != ':') ++weight[2];
        for (const char c : part) {
            if (c == '#') ++weight[0];
            if (c == '.' || c == ':') ++weight[1];
        }
    }
    return weight;
}

// One declaration of a style sheet, in the order written: "a, b { p: v; q: w }" gives
// (a, p, v), (b, p, v), (a, q, w), (b, q, w).
struct Declaration {
    std::string selector;
    std::string property;
    std::string value;
};

inline std::string trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// The declarations of "prop: value; ..." for each of `selectors`.
inline void appendDeclarations(std::vector<Declaration>& out,
                               const std::vector<std::string>& selectors, std::string_view body) {
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t semicolon = std::min(body.find(';', at), body.size());
        const std::string_view declaration = body.substr(at, semicolon - at);
        const std::size_t colon = declaration.find(':');
        if (colon != std::string_view::npos) {
            for (const std::string& selector : selectors)
                out.push_back({selector, trimmed(declaration.substr(0, colon)),
                               trimmed(declaration.substr(colon + 1))});
        }
        at = semicolon + 1;
    }
}

inline std::vector<Declaration> parseStyle(std::string_view css) {
    std::vector<Declaration> declarations;
    for (std::size_t at = 0;;) {
        const std::size_t open = css.find('{', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = css.find('}', open);
        if (close == std::string_view::npos) throw std::runtime_error("rule not closed");
        std::vector<std::string> selectors;
        const std::string_view head = css.substr(at, open - at);
        for (std::size_t s = 0; s <= head.size();) {
            const std::size_t comma = std::min(head.find(',', s), head.size());
            selectors.push_back(trimmed(head.substr(s, comma - s)));
            s = comma + 1;
        }
        appendDeclarations(declarations, selectors, css.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return declarations;
}

// The value of `property` for `element` under the style elements `sheets` (in document
// order) and its own style attribute, as the cascade decides it among selectors: the heaviest
// matching selector wins, the later of equal weight; the style attribute beats them all.
// "" when nothing sets it.
inline std::string cascadedValue(const Element& element, const std::string& property,
                                 const std::vector<const Element*>& sheets,
                                 const std::vector<std::string>& states = {}) {
    std::vector<Declaration> inline_;
    appendDeclarations(inline_, {""}, element.attribute("style"));
    std::string value;
    for (const Declaration& declaration : inline_)
        if (declaration.property == property) value = declaration.value;
    if (!value.empty()) return value;
    std::array<int, 3> best{-1, -1, -1};
    for (const Element* sheet : sheets) {
        for (const Declaration& declaration : parseStyle(sheet->text)) {
            if (declaration.property != property ||
                !matchesSelector(element, declaration.selector, states))
                continue;
            const std::array<int, 3> weight = specificity(declaration.selector);
            if (weight >= best) {
                best = weight;
                value = declaration.value;
            }
        }
    }
    return value;
}

}  // namespace qrlabel::page::testing
