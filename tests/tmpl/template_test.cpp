#include "tmpl/template.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/map_data.hpp"

namespace qrlabel::tmpl {
namespace {

// Collects what is written; refuses every write once `limit` bytes have been taken.
class StringSink final : public Sink {
public:
    // With the default limit no write is refused.
    explicit StringSink(std::size_t limit = std::string::npos) : limit_(limit) {}
    bool write(std::string_view bytes) override {
        // A write that ends exactly at the limit is still taken. One that crosses it leaves its
        // first part: with a limit of 5 and "0123" already held, "Ann" adds only "A" and returns
        // false. `out` never grows past the limit, so the subtraction below cannot wrap.
        if (out.size() + bytes.size() > limit_) {
            out.append(bytes.substr(0, limit_ - out.size()));
            return false;
        }
        out.append(bytes);
        return true;
    }
    std::string out;

private:
    std::size_t limit_;
};

// Shared by the render tests and never changed. Quote holds a quotation mark, a backslash and a
// line feed, so that a literal can equal it only if all three escapes are decoded.
const MapData kData({
    {"Name", "Ann"},
    {"Status", "已连接"},
    {"Markup", "<font style='color:red'>未连接</font>"},
    {"Empty", ""},
    {"Quote", "a\"b\\c\nd"},
});

TEST(TemplateRender, FillsTheNotation) {
    struct Row {
        const char* name;
        std::string text;
        std::string want;
    };
    // Backslashes are read twice, first by C++ and then by the template: "\\n" here reaches the
    // parser as a backslash and an 'n'. The "}}" inside a literal must not end its action, so the
    // parser has to read the literal before it looks for the end, while "}}" outside an action is
    // plain text.
    const Row rows[] = {
        {"empty template", "", ""},
        {"text only, white space kept", "  a\n\tb  ", "  a\n\tb  "},
        {"field", "<p>{{.Name}}</p>", "<p>Ann</p>"},
        {"field with spaces inside the action", "{{ .Name\t}}", "Ann"},
        {"empty value", "[{{.Empty}}]", "[]"},
        {"value written unescaped", "{{.Markup}}", "<font style='color:red'>未连接</font>"},
        {"field twice", "{{.Name}}{{.Name}}", "AnnAnn"},
        {"if true", "{{if eq .Status \"已连接\"}}on{{else}}off{{end}}", "on"},
        {"if false", "{{if eq .Markup \"已连接\"}}on{{else}}off{{end}}", "off"},
        {"if false on a prefix", "{{if eq .Name \"An\"}}on{{else}}off{{end}}", "off"},
        {"if without else, false", "a{{if eq .Name \"x\"}}b{{end}}c", "ac"},
        {"if without else, true", "a{{if eq .Name \"Ann\"}}b{{end}}c", "abc"},
        {"empty literal equals empty value", "{{if eq .Empty \"\"}}yes{{end}}", "yes"},
        {"escapes in the literal", "{{if eq .Quote \"a\\\"b\\\\c\\nd\"}}yes{{else}}no{{end}}",
         "yes"},
        {"nested if", "{{if eq .Name \"Ann\"}}<{{if eq .Empty \"\"}}{{.Status}}{{end}}>{{end}}",
         "<已连接>"},
        {"fields inside both branches",
         "{{if eq .Name \"Bob\"}}{{.Name}}{{else}}{{.Status}}{{end}}", "已连接"},
        {"braces that are not actions", "a { b } c }} d {x} $.fn = {a:1};",
         "a { b } c }} d {x} $.fn = {a:1};"},
        {"closing braces inside a literal", "{{if eq .Name \"}}\"}}yes{{else}}no{{end}}", "no"},
        {"lone brace before an action", "{ {{.Name}} }", "{ Ann }"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = Template::parse("t", row.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        StringSink sink;
        const auto rendered = parsed.value().render(kData, sink);
        ASSERT_TRUE(rendered.ok()) << rendered.error();
        EXPECT_EQ(sink.out, row.want);
        // render returns the number of bytes written, not characters: "<已连接>" counts as 11.
        EXPECT_EQ(rendered.value(), row.want.size());
    }
}

TEST(TemplateParse, RejectsMalformedTemplatesNamingTheLine) {
    struct Row {
        const char* name;
        std::string text;
        std::string want;
    };
    const Row rows[] = {
        {"unclosed field action", "a\nb {{.Name", "template: qr:2: unclosed action"},
        {"unclosed action after a word", "{{if", "template: qr:1: unclosed action"},
        {"unknown action", "x\n\n{{range .Name}}", "template: qr:3: unknown action \"range\""},
        {"empty action", "{{ }}", "template: qr:1: empty action"},
        {"else without if", "a\n{{else}}", "template: qr:2: unexpected {{else}}"},
        {"end without if", "{{end}}", "template: qr:1: unexpected {{end}}"},
        {"end after a closed if", "{{if eq .A \"x\"}}{{end}}\n{{end}}",
         "template: qr:2: unexpected {{end}}"},
        {"second else", "{{if eq .A \"x\"}}{{else}}\n{{else}}{{end}}",
         "template: qr:2: unexpected {{else}}"},
        {"missing end", "a\n{{if eq .A \"x\"}}b\n{{else}}c",
         "template: qr:2: {{if}} has no {{end}}"},
        {"missing end of an inner if", "{{if eq .A \"x\"}}\n{{if eq .A \"y\"}}{{end}}",
         "template: qr:1: {{if}} has no {{end}}"},
        {"field name with a dash", "{{.Mac-Address}}",
         "template: qr:1: bad field name \".Mac-Address\""},
        {"field name of a dot alone", "{{.}}", "template: qr:1: bad field name \".\""},
        {"field name starting with a digit", "{{.1st}}", "template: qr:1: bad field name \".1st\""},
        {"chained field", "{{.A.B}}", "template: qr:1: bad field name \".A.B\""},
        {"bad field in if", "{{if eq .A! \"x\"}}{{end}}", "template: qr:1: bad field name \".A!\""},
        {"unterminated literal", "{{if eq .A \"x}}{{end}}",
         "template: qr:1: bad string literal: not closed"},
        {"line feed in a literal", "{{if eq .A \"x\n\"}}{{end}}",
         "template: qr:1: bad string literal: not closed"},
        {"unknown escape", "{{if eq .A \"\\q\"}}{{end}}",
         "template: qr:1: bad string literal: unknown escape"},
        {"if without eq", "{{if .A}}{{end}}",
         "template: qr:1: {{if}} takes the form {{if eq .Key \"text\"}}"},
        {"if with an unquoted literal", "{{if eq .A x}}{{end}}",
         "template: qr:1: {{if}} takes the form {{if eq .Key \"text\"}}"},
        {"extra word after a field", "{{.A .B}}",
         "template: qr:1: unexpected word after field action"},
        {"extra word after else", "{{if eq .A \"x\"}}{{else if}}{{end}}",
         "template: qr:1: unexpected word after {{else}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = Template::parse("qr", row.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), row.want);
    }
}

// `levels` {{if}} actions one inside the other, each true for kData, around the text "core";
// each level opens on a line of its own, so the refusal names the line of the level too many.
std::string nestedIfs(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{{if eq .Name \"Ann\"}}\n";
    text += "core";
    for (int i = 0; i < levels; ++i) text += "{{end}}";
    return text;
}

TEST(TemplateParse, NestingUpToTheLimitIsAcceptedAndOneMoreRefused) {
    {
        SCOPED_TRACE("nested exactly to the limit");
        const auto parsed = Template::parse("qr", nestedIfs(kMaxIfNesting));
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        StringSink sink;
        ASSERT_TRUE(parsed.value().render(kData, sink).ok());
        EXPECT_EQ(sink.out, std::string(kMaxIfNesting, '\n') + "core");
    }
    {
        SCOPED_TRACE("one level past the limit");
        const auto parsed = Template::parse("qr", nestedIfs(kMaxIfNesting + 1));
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), "template: qr:" + std::to_string(kMaxIfNesting + 1) +
                                      ": {{if}} nested too deeply");
    }
}

TEST(TemplateParse, RefusesNestingDeeperThanTheStackAllows) {
    std::string text;
    // None of these is closed, so the text would be refused for a missing {{end}} in any case; the
    // check on the message below shows that the depth stopped it.
    for (int i = 0; i < 10000; ++i) text += "{{if eq .A \"x\"}}";
    const auto parsed = Template::parse("deep", text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find("nested too deeply"), std::string::npos) << parsed.error();
}

TEST(TemplateRender, MissingKeyFailsWhereItIsUsed) {
    // Parsing succeeds because keys are not looked up until render.
    const auto parsed = Template::parse("qr", "ab\n{{.Name}}\n{{.Nope}}tail");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    StringSink sink;
    const auto rendered = parsed.value().render(kData, sink);
    ASSERT_FALSE(rendered.ok());
    // The template remembers the line of each field, so an error at render can still name it.
    EXPECT_EQ(rendered.error(), "template: qr:3: no value for key \"Nope\"");
    // What came before the missing key has already gone to the sink and is not taken back; "tail"
    // is never reached.
    EXPECT_EQ(sink.out, "ab\nAnn\n");

    // A key in the branch not taken is not looked up; the compared key always is.
    const auto untaken = Template::parse("qr", "{{if eq .Name \"Ann\"}}ok{{else}}{{.Nope}}{{end}}");
    ASSERT_TRUE(untaken.ok());
    StringSink sink2;
    EXPECT_TRUE(untaken.value().render(kData, sink2).ok());
    const auto compared = Template::parse("qr", "{{if eq .Nope \"x\"}}{{end}}");
    StringSink sink3;
    // A missing key is an error here, not an empty value that merely differs from "x", and it
    // fails although both outcomes would write nothing.
    EXPECT_FALSE(compared.value().render(kData, sink3).ok());
}

TEST(TemplateRender, SinkFailureStopsRenderingAndKeepsWhatWasWritten) {
    const auto parsed = Template::parse("qr", "0123{{.Name}}4567{{.Status}}89");
    ASSERT_TRUE(parsed.ok());
    const std::string whole = "0123Ann4567已连接89";
    // The whole text is 22 bytes, so limits 0 to 21 each break the output at a different byte,
    // within plain text, within a value and even within a character: limit 12 keeps one of the
    // three bytes of "已".
    for (std::size_t limit = 0; limit < whole.size(); ++limit) {
        SCOPED_TRACE(limit);
        StringSink sink(limit);
        const auto rendered = parsed.value().render(kData, sink);
        ASSERT_FALSE(rendered.ok());
        // This error names the template but no line, since the fault lies with the sink and not
        // with the text.
        EXPECT_EQ(rendered.error(), "template: qr: write failed");
        EXPECT_EQ(sink.out, whole.substr(0, limit));
    }
    // A sink with room for exactly the whole output must not fail, which fixes the upper edge of
    // the loop above.
    StringSink enough(whole.size());
    EXPECT_TRUE(parsed.value().render(kData, enough).ok());
    EXPECT_EQ(enough.out, whole);
}

}  // namespace
}  // namespace qrlabel::tmpl
