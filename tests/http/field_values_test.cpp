#include "http/field_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qrlabel::http {
namespace {

TEST(FieldValues, ListItemsAreSplitOnceForEveryReader) {
    struct Row {
        const char* value;
        std::string items;  // joined by '|'
        bool hasClose;
    };
    // Spaces and tabs around an item go, and empty items are skipped. The token must match a whole
    // item in any letter case: CLOSE counts, close-ish does not.
    const Row rows[] = {
        {"", "", false},
        {"close", "close", true},
        {" a ,\tCLOSE\t, b", "a|CLOSE|b", true},
        {",,a,, ,", "a", false},
        {"close-ish, unclose", "close-ish|unclose", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        std::string items;
        forEachListItem(row.value, [&](std::string_view item) {
            if (!items.empty()) items += '|';
            items += item;
        });
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(listHasToken(row.value, "close"), row.hasClose);
    }
}

TEST(FieldValues, AWalkStopsWhenItsReaderSaysSo) {
    std::string seen;
    forEachListItem("a, b, stop, c", [&](std::string_view item) {
        seen += item;
        return item != "stop";
    });
    EXPECT_EQ(seen, "abstop");
}

}  // namespace
}  // namespace qrlabel::http
