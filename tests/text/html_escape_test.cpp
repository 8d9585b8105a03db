/*
 * Checks that escapeHtml replaces the five markup characters, quotes by number, and leaves UTF-8
 * text alone.
 */
#include "text/html_escape.hpp"

#include <gtest/gtest.h>

namespace qrlabel::text {
namespace {

TEST(EscapeHtml, EscapesMarkupAndKeepsEverythingElse) {
    EXPECT_EQ(escapeHtml("a<b>&\"c'd"), "a&lt;b&gt;&amp;&#34;c&#39;d");
    EXPECT_EQ(escapeHtml("标签.txt"), "标签.txt");
}

}  // namespace
}  // namespace qrlabel::text
