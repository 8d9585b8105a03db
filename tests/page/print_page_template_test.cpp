#include "page/print_page_template.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "page/html_tree.hpp"
#include "page/page_data.hpp"
#include "support/map_data.hpp"
#include "tmpl/template.hpp"

namespace qrlabel::page {
namespace {

using testing::Element;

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

// Values that each show where they land; none holds a character that the markup reader
// would take for markup.
PageData sampleData(std::string internetStatus) {
    PageData data;
    data.QRCode = "iVBORw0KGgo+/=";
    data.DeviceID = " HEAD-id 42-END";
    data.MACAddress = "02:00:00:aa:bb:cc";
    data.IPAddress = "10.1.2.3";
    data.InternetStatus = std::move(internetStatus);
    data.MemorySize = "1.9 GB";
    data.DiskSize = "7.2 GB";
    data.WebJQ = "http://127.0.0.1:1243/static/jquery.js?a=1&b=2";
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

std::unique_ptr<Element> renderTree(const PageData& data) {
    return testing::parseHtml(renderPage(data));
}

// "name.class#id" of each element, for comparing a list of elements at a glance.
std::vector<std::string> describe(const std::vector<const Element*>& elements) {
    std::vector<std::string> out;
    for (const Element* element : elements) {
        std::string text = element->name;
        if (element->hasAttribute("class")) text += "." + element->attribute("class");
        if (element->hasAttribute("id")) text += "#" + element->attribute("id");
        out.push_back(text);
    }
    return out;
}

const Element& only(const std::vector<const Element*>& elements) {
    if (elements.size() != 1) throw std::runtime_error("not exactly one element");
    return *elements.front();
}

TEST(PrintPageTemplate, HoldsThePartsInDocumentOrder) {
    const PageData data = sampleData(kConnectedText);
    const std::string text = renderPage(data);
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
    const auto page = testing::parseHtml(text);
    const Element& html = only(page->byName("html"));
    ASSERT_EQ(describe(html.childElements()), (std::vector<std::string>{"head", "body"}));
    const Element& head = *html.children[0];
    ASSERT_EQ(describe(head.childElements()),
              (std::vector<std::string>{"meta", "title", "script", "script"}));
    EXPECT_EQ(head.children[0]->attribute("charset"), "UTF-8");
    EXPECT_EQ(head.children[1]->text, "二维码打印");
    // The library loads plainly (neither deferred nor asynchronous) before the print routine.
    const Element& library = *head.children[2];
    EXPECT_EQ(library.attribute("src"), data.WebJQ);
    EXPECT_FALSE(library.hasAttribute("defer"));
    EXPECT_FALSE(library.hasAttribute("async"));
    EXPECT_NE(head.children[3]->text.find("jqprint"), std::string::npos);
    EXPECT_FALSE(head.children[3]->hasAttribute("src"));

    const Element& body = *html.children[1];
    ASSERT_EQ(describe(body.childElements()),
              (std::vector<std::string>{"div.sdf", "p", "p", "p", "p", "p", "div.i-tab", "script",
                                        "style"}));
    const std::vector<std::string> wantFacts = {
        "MAC地址: 02:00:00:aa:bb:cc", "IP地址: 10.1.2.3", "网络状态: 已连接",
        "内存大小: 1.9 GB",           "磁盘大小: 7.2 GB",
    };
    for (std::size_t i = 0; i < wantFacts.size(); ++i)
        EXPECT_EQ(body.children[1 + i]->text, wantFacts[i]);
    EXPECT_NE(body.children[7]->text.find("function print("), std::string::npos);

    // The script at WebJQ is the one resource from outside: the image travels in the page.
    std::vector<std::string> addresses;
    for (const Element* element : page->descendants()) {
        if (element->hasAttribute("src")) addresses.push_back(element->attribute("src"));
        if (element->hasAttribute("href")) addresses.push_back(element->attribute("href"));
    }
    EXPECT_EQ(addresses,
              (std::vector<std::string>{data.WebJQ, "data:image/png;base64," + data.QRCode}));
}

TEST(PrintPageTemplate, PrintableBlockHoldsTheLabelAloneWithItsOwnRules) {
    const PageData data = sampleData(kConnectedText);
    const auto page = renderTree(data);
    const Element* printable = page->byId("sd");
    ASSERT_NE(printable, nullptr);
    EXPECT_TRUE(printable->parent->hasClass("sdf"));
    // The style element first, so that it travels with the copy; then the label.
    EXPECT_EQ(describe(printable->childElements()), (std::vector<std::string>{"style", "div#ddd"}));
    EXPECT_EQ(describe(printable->descendants()),
              (std::vector<std::string>{"style", "div#ddd", "div.img", "img", "div.t"}));
    const Element& image = only(printable->byName("img"));
    EXPECT_EQ(image.attribute("src"), "data:image/png;base64," + data.QRCode);
    EXPECT_EQ(image.attribute("alt"), "二维码");
    EXPECT_FALSE(image.hasAttribute("width"));
    EXPECT_FALSE(image.hasAttribute("height"));
    EXPECT_EQ(only(printable->byClass("t")).text, data.DeviceID);
}

// How the label looks where the page's rules and the label's own meet: on screen every style
// element applies; the print copy carries the printable block alone, so only the style
// element inside it.
TEST(PrintPageTemplate, LabelIsLargeOnScreenAndSmallInThePrintCopy) {
    const auto page = renderTree(sampleData(kConnectedText));
    const Element* printable = page->byId("sd");
    ASSERT_NE(printable, nullptr);
    const std::vector<const Element*> screenSheets = page->byName("style");
    const std::vector<const Element*> printSheets = printable->byName("style");
    const Element* label = page->byId("ddd");
    const Element& image = only(label->byName("img"));
    const Element* text = &only(label->byClass("t"));
    const Element& body = only(page->byName("body"));
    struct Row {
        const char* name;
        const Element* element;
        std::string property;
        std::string wantScreen;
        std::string wantPrint;  // "" when the copy does not set it
    };
    const Row rows[] = {
        {"label block centred", label, "text-align", "center", "center"},
        {"image height", &image, "height", "200px", "90px"},
        {"image width left to its height", &image, "width", "", ""},
        {"image left padding, screen only", &image, "padding-left", "20px", ""},
        {"label text size", text, "font-size", "14px", "6px"},
        {"label text top margin", text, "margin-top", "15px", "4px"},
        {"label text left margin, screen only", text, "margin-left", "20px", ""},
        {"page font size", &body, "font-size", "14px", ""},
        {"page text centred", &body, "text-align", "center", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(testing::cascadedValue(*row.element, row.property, screenSheets), row.wantScreen);
        EXPECT_EQ(testing::cascadedValue(*row.element, row.property, printSheets), row.wantPrint);
    }
}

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
        const auto page = renderTree(sampleData(row.status));
        const std::vector<const Element*> buttons = page->byName("button");
        ASSERT_EQ(buttons.size(), 1u);
        const Element& button = *buttons[0];
        EXPECT_TRUE(button.parent->hasClass("i-so-btn"));
        EXPECT_TRUE(button.parent->parent->hasClass("i-tab"));
        EXPECT_TRUE(button.hasClass("i-btn"));
        EXPECT_TRUE(button.hasClass("add"));
        EXPECT_EQ(button.hasAttribute("disabled"), !row.wantEnabled);
        EXPECT_EQ(button.attribute("onclick"), row.wantEnabled ? "print()" : "");
        EXPECT_EQ(button.text, row.wantEnabled ? "打印二维码" : "无法打印（无网络连接）");
    }
}

// The button's look in each state, as the page's rules and the button's own style decide it.
TEST(PrintPageTemplate, StylesTheButtonInEachState) {
    const auto enabledPage = renderTree(sampleData(kConnectedText));
    const auto disabledPage = renderTree(sampleData(kNotConnectedMarkup));
    const Element& enabled = only(enabledPage->byName("button"));
    const Element& disabled = only(disabledPage->byName("button"));
    const auto enabledSheets = enabledPage->byName("style");
    const auto disabledSheets = disabledPage->byName("style");
    const std::string restShadow = "0 4px 6px rgba(0, 0, 0, 0.1)";
    struct Row {
        const char* name;
        bool isEnabled;
        std::vector<std::string> states;
        std::string property;
        std::string want;
    };
    const Row rows[] = {
        {"padding", true, {}, "padding", "10px 20px"},
        {"corners", true, {}, "border-radius", "25px"},
        {"no border", true, {}, "border", "none"},
        {"background", true, {}, "background", "linear-gradient(135deg, #6e8efb, #4a6cf7)"},
        {"text colour", true, {}, "color", "#fff"},
        {"text size", true, {}, "font-size", "16px"},
        {"cursor", true, {}, "cursor", "pointer"},
        {"shadow", true, {}, "box-shadow", restShadow},
        {"transition", true, {}, "transition", "all 0.3s ease"},
        {"hovered moves up", true, {"hover"}, "transform", "translateY(-2px)"},
        {"hovered shadow", true, {"hover"}, "box-shadow", "0 6px 12px rgba(0, 0, 0, 0.15)"},
        {"pressed back in place", true, {"hover", "active"}, "transform", "translateY(0)"},
        {"pressed shadow as at rest", true, {"hover", "active"}, "box-shadow", restShadow},
        {"disabled background from its own style", false, {}, "background", "#ccc"},
        {"disabled cursor", false, {}, "cursor", "not-allowed"},
        {"disabled opacity", false, {}, "opacity", "0.7"},
        {"disabled and hovered does not move", false, {"hover"}, "transform", "none"},
        {"disabled and hovered casts no shadow", false, {"hover"}, "box-shadow", "none"},
        {"disabled and pressed does not move", false, {"hover", "active"}, "transform", "none"},
        {"disabled and pressed casts no shadow", false, {"hover", "active"}, "box-shadow", "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            testing::cascadedValue(row.isEnabled ? enabled : disabled, row.property,
                                   row.isEnabled ? enabledSheets : disabledSheets, row.states),
            row.want);
    }
    // Without its own style the disabled button would take the rule's grey gradient.
    Element plain;
    plain.name = "button";
    plain.attributes = {{"class", "i-btn add"}, {"disabled", ""}};
    EXPECT_EQ(testing::cascadedValue(plain, "background", disabledSheets),
              "linear-gradient(135deg, #ccc, #aaa)");
}

TEST(PrintPageTemplate, WritesEachValueUnchangedWhereItBelongs) {
    PageData data = sampleData(kNotConnectedMarkup);
    data.DeviceID = "<b>a&b</b>'";
    data.WebJQ = "/static/jq.js?a=1&b=\"2\"";
    data.MemorySize = "&lt;1 GB";
    const std::string page = renderPage(data);
    for (const std::string& want : {
             std::string("<p>网络状态: <font style='color:red'>未连接</font></p>"),
             std::string("<div class=\"t\"><b>a&b</b>'</div>"),
             std::string("<script src=\"/static/jq.js?a=1&b=\"2\"\"></script>"),
             std::string("<p>内存大小: &lt;1 GB</p>"),
         }) {
        EXPECT_NE(page.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(page.find("&amp;"), std::string::npos);
    EXPECT_EQ(page.find("&lt;b"), std::string::npos);
}

TEST(PrintPageTemplate, UsesEveryKey) {
    // A rendering with any key missing fails, so each of the eight is used; InternetStatus
    // decides the button, so it is needed even when not shown first.
    for (const PageKey& missing : kPageKeys) {
        SCOPED_TRACE(std::string(missing.name));
        tmpl::MapData::Values values;
        for (const PageKey& key : kPageKeys)
            if (key.name != missing.name) values.emplace(std::string(key.name), "x");
        const auto page = tmpl::Template::parse(kPrintPageTemplateName, printPageTemplate);
        ASSERT_TRUE(page.ok());
        StringSink sink;
        const tmpl::MapData data(values);
        EXPECT_FALSE(page.value().render(data, sink).ok());
    }
}

}  // namespace
}  // namespace qrlabel::page
