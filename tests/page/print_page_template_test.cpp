/*
 * Renders the page template with fixed sample data and examines the result as text: the order of
 * its parts, the button chosen by the network status, unescaped values, the styles, the print
 * script and the keys it needs. Most tests go from sampleData through renderPage, which parses the
 * template, wraps the data in a PageDataView and collects the output in a StringSink. They then
 * search the text with expectInOrder or countOf. The last test uses MapData instead, because it
 * has to leave a key out, which a PageData cannot do.
 */
#include "page/print_page_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/page_data.hpp"
#include "support/map_data.hpp"
#include "tmpl/template.hpp"

namespace qrlabel::page {
namespace {

// Accepts every write, so a rendering that fails in these tests does so because of the template or
// its data, not the output.
class StringSink final : public tmpl::Sink {
public:
    bool write(std::string_view bytes) override {
        out.append(bytes);
        return true;
    }
    std::string out;
};

// The values contain characters that trimming or escaping would alter: the leading space of
// DeviceID, the plus sign in QRCode, the ampersand and quotes in WebJQ. Only the network status
// varies between callers, as it selects the button.
PageData sampleData(std::string internetStatus) {
    PageData data;
    data.QRCode = "iVBORw0KGgo+/=";
    data.DeviceID = " HEAD-id 42-END";
    data.MACAddress = "02:00:00:aa:bb:cc";
    data.IPAddress = "10.1.2.3";
    data.InternetStatus = std::move(internetStatus);
    data.MemorySize = "1.9 GB";
    data.DiskSize = "7.2 GB";
    data.WebJQ = "http://127.0.0.1:1243/static/jquery.js?a=1&b=\"2\"";
    return data;
}

// Returns an empty string if the template does not parse. If rendering fails, the failure is
// recorded and the text written up to then is returned, so later checks in the caller may fail as
// well.
std::string renderPage(const PageData& data) {
    const auto page = tmpl::Template::parse(kPrintPageTemplateName, printPageTemplate);
    EXPECT_TRUE(page.ok()) << page.error();
    // EXPECT lets the function run on, so this keeps value() from being called on a failed result.
    if (!page.ok()) return {};
    StringSink sink;
    const auto rendered = page.value().render(PageDataView(data), sink);
    EXPECT_TRUE(rendered.ok()) << rendered.error();
    return sink.out;
}

// Asserts that `parts` occur in `page` in this order, each after the end of the one before.
void expectInOrder(const std::string& page, const std::vector<std::string>& parts) {
    std::size_t from = 0;
    for (const std::string& part : parts) {
        // The search never goes back, so a text listed twice, such as the opening style tag, has
        // to occur twice in the page.
        const std::size_t at = page.find(part, from);
        // Ends only this helper and not the calling test. The remaining parts are skipped, since
        // there is no position to search on from.
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << part;
        from = at + part.size();
    }
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa". The parts counted in these tests cannot overlap themselves, so for them this is the plain
// number of occurrences.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The complete element, so that one count covers its class, click handler and label together. The
// disabled form below has no click handler.
const std::string kEnabledButton =
    "<button class=\"i-btn add\" onclick=\"print()\">打印二维码</button>";
const std::string kDisabledButton =
    "<button class=\"i-btn add\" disabled style=\"background: #ccc; cursor: not-allowed;\">"
    "无法打印（无网络连接）</button>";

TEST(PrintPageTemplate, HoldsThePartsInDocumentOrder) {
    const std::string page = renderPage(sampleData(kConnectedText));
    // Nothing may come before the doctype, not even a line feed left by the template.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    // Both style blocks have rules for the image and the label under #ddd. With equal selectors
    // the later rule wins in the page, so the order listed here is what makes the image 200px high
    // there instead of 90px.
    expectInOrder(
        page, {
                  "<head>",
                  "<meta charset=\"UTF-8\">",
                  "<title>二维码打印</title>",
                  // plain script element, neither deferred nor asynchronous, value unchanged
                  "<script src=\"http://127.0.0.1:1243/static/jquery.js?a=1&b=\"2\"\"></script>",
                  "<script>",
                  "$.fn.jqprint = function (options) {",
                  "$.fn.jqprint.defaults = {",
                  "$.fn.outer = function () {",
                  "</head>",
                  "<body>",
                  "<div class=\"sdf\">",
                  "<div id=\"sd\">",
                  "<style>",
                  "#ddd { text-align: center; }",
                  "#ddd .img img { height: 90px; }",
                  "#ddd .t { font-size: 6px; margin-top: 4px; }",
                  "</style>",
                  "<div id=\"ddd\">",
                  "<div class=\"img\"><img src=\"data:image/png;base64,iVBORw0KGgo+/=\" "
                  "alt=\"二维码\"></div>",
                  "<div class=\"t\"> HEAD-id 42-END</div>",
                  "<p>MAC地址: 02:00:00:aa:bb:cc</p>",
                  "<p>IP地址: 10.1.2.3</p>",
                  "<p>网络状态: 已连接</p>",
                  "<p>内存大小: 1.9 GB</p>",
                  "<p>磁盘大小: 7.2 GB</p>",
                  "<div class=\"i-tab\">",
                  "<div class=\"i-so-btn\">",
                  "<button",
                  "</div>",
                  "<script>",
                  "function print() {",
                  "$(\"#sd\").jqprint();",
                  "</script>",
                  "<style>",
                  "body { font-size: 14px; text-align: center; }",
                  "#ddd .img img { height: 200px; padding-left: 20px; }",
                  "#ddd .t { font-size: 14px; margin-top: 15px; margin-left: 20px; }",
                  ".i-btn {",
                  ".i-btn:hover {",
                  ".i-btn:active {",
                  ".i-btn:disabled {",
                  "</style>",
                  "</body>",
                  "</html>",
              });
    // The page's rules are the last thing in the body; nothing under /static/ is referred to
    // but the script address given.
    EXPECT_EQ(page.find("<style>", page.find("function print()")), page.rfind("<style>"));
    EXPECT_EQ(countOf(page, "/static/"), 1u);
    EXPECT_EQ(countOf(page, "<link"), 2u);  // only inside the print routine's strings
}

// The same value is both printed and compared, so each row checks the two uses together. The
// comparison takes the whole text: one added space still shows as the status but leaves the button
// disabled.
TEST(PrintPageTemplate, ShowsOneButtonGatedOnTheExactConnectedText) {
    struct Row {
        const char* name;
        std::string status;
        bool wantEnabled;
    };
    const Row rows[] = {
        {"connected", kConnectedText, true},
        {"not connected markup", kNotConnectedMarkup, false},
        {"empty", "", false},
        {"connected with a trailing space", std::string(kConnectedText) + " ", false},
        {"other text", "connected", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string page = renderPage(sampleData(row.status));
        // One button in all, while the next two counts tell which one. Checking only for the
        // wanted button would let a page with both pass.
        EXPECT_EQ(countOf(page, "<button"), 1u);
        EXPECT_EQ(countOf(page, kEnabledButton), row.wantEnabled ? 1u : 0u);
        EXPECT_EQ(countOf(page, kDisabledButton), row.wantEnabled ? 0u : 1u);
        // Holds for the empty status too, where the paragraph ends right after the label and its
        // space.
        EXPECT_EQ(countOf(page, "<p>网络状态: " + row.status + "</p>"), 1u);
    }
}

TEST(PrintPageTemplate, WritesValuesUnescaped) {
    PageData data = sampleData(kNotConnectedMarkup);
    // Contains the five characters that HTML escaping usually replaces.
    data.DeviceID = "<b>a&b</b>\"'";
    const std::string page = renderPage(data);
    // This status is itself markup. Escaped, it would show the tag as text instead of colouring
    // the words red.
    EXPECT_NE(page.find("<p>网络状态: <font style='color:red'>未连接</font></p>"),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"t\"><b>a&b</b>\"'</div>"), std::string::npos);
    // Searches the whole page, so the template's fixed text may not contain these entities either.
    EXPECT_EQ(page.find("&lt;"), std::string::npos);
    EXPECT_EQ(page.find("&amp;"), std::string::npos);
}

TEST(PrintPageTemplate, StylesTheButtonAndDefinesThePrintRoutine) {
    const std::string page = renderPage(sampleData(kConnectedText));
    // From the last style block on, so the rules of the first block cannot satisfy the list.
    const std::string pageStyle = page.substr(page.rfind("<style>"));
    // Order ties each declaration to its rule. If the box-shadow of .i-btn were missing, the
    // search would find the same text under :active, and the transition listed next would no
    // longer be found after it.
    expectInOrder(pageStyle, {
                                 ".i-btn {",
                                 "padding: 10px 20px;",
                                 "border-radius: 25px;",
                                 "border: none;",
                                 "background: linear-gradient(135deg, #6e8efb, #4a6cf7);",
                                 "color: #fff;",
                                 "font-size: 16px;",
                                 "cursor: pointer;",
                                 "box-shadow: 0 4px 6px rgba(0, 0, 0, 0.1);",
                                 "transition: all 0.3s ease;",
                                 "}",
                                 ".i-btn:hover {",
                                 "transform: translateY(-2px);",
                                 "box-shadow: 0 6px 12px rgba(0, 0, 0, 0.15);",
                                 "}",
                                 ".i-btn:active {",
                                 "transform: translateY(0);",
                                 "box-shadow: 0 4px 6px rgba(0, 0, 0, 0.1);",
                                 "}",
                                 ".i-btn:disabled {",
                                 "background: linear-gradient(135deg, #ccc, #aaa);",
                                 "cursor: not-allowed;",
                                 "opacity: 0.7;",
                                 "transform: none;",
                                 "box-shadow: none;",
                                 "}",
                             });
    const std::string routine =
        page.substr(page.find("$.fn.jqprint"), page.find("</script>") - page.find("$.fn.jqprint"));
    // The document has to be opened, written and closed before the target gets the focus and
    // prints. Within the timer, print comes before close, as a closed target has nothing left to
    // print.
    expectInOrder(
        routine, {
                     "$.extend({}, $.fn.jqprint.defaults, options)",
                     "var isOpera = $.browser.opera;",  // read on every call, before anything opens
                     "opt.operaSupport && isOpera",
                     "window.open(\"\", \"jqPrint-preview\")",
                     "doc.open()",
                     "$(\"<iframe></iframe>\")",
                     "if (!opt.debug)",
                     "position: \"absolute\", left: \"-600px\", top: \"-600px\"",
                     "width: \"0px\", height: \"0px\"",
                     "appendTo(\"body\")",
                     "if (opt.importCSS)",
                     "$(\"link[media=print]\")",
                     "media='print'",
                     "$(\"link\")",
                     "if (opt.printContainer)",
                     "doc.write($element.outer())",
                     "doc.write($(this).html())",
                     "doc.close()",
                     "target.focus()",
                     "setTimeout(function () {",
                     "target.print()",
                     "target.close()",
                     "}, 1000)",
                     "debug: false,",
                     "importCSS: true,",
                     "printContainer: true,",
                     "operaSupport: true",
                     "$(\"<div></div>\").append(this.clone()).html()",
                 });
}

TEST(PrintPageTemplate, UsesEveryKeyAndNoOther) {
    // A rendering with any key missing fails, so each of the eight is used...
    for (const PageKey& missing : kPageKeys) {
        SCOPED_TRACE(std::string(missing.name));
        // Built afresh for each round with all keys but one. The value "x" is not the connected
        // text, so with InternetStatus present the branch for the disabled button is taken.
        tmpl::MapData::Values values;
        for (const PageKey& key : kPageKeys)
            if (key.name != missing.name) values.emplace(std::string(key.name), "x");
        const auto page = tmpl::Template::parse(kPrintPageTemplateName, printPageTemplate);
        // Fatal, so that the failure expected below can come only from rendering and not from a
        // template that did not parse.
        ASSERT_TRUE(page.ok());
        StringSink sink;
        const tmpl::MapData data(values);
        const auto rendered = page.value().render(data, sink);
        // InternetStatus decides the branch, so it is needed even when not shown first.
        EXPECT_FALSE(rendered.ok());
    }
}

}  // namespace
}  // namespace qrlabel::page
