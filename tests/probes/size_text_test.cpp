/*
 * Checks that a size is printed with one decimal, rounding the exact binary value of the double
 * and sending true ties to the even digit.
 */
#include "probes/size_text.hpp"

#include <gtest/gtest.h>

namespace qrlabel::probes {
namespace {

TEST(FormatSizeText, OneDecimalHalvesToEven) {
    struct Row {
        const char* name;
        double input;
        const char* want;
    };
    // Only values such as 0.25 are true ties in binary; 0.15 is stored as 0.14999... and 0.45 as
    // 0.45000000000000001..., so they round by their stored value.
    const Row rows[] = {
        {"zero", 0.0, "0.0 GB"},
        {"whole", 1.0, "1.0 GB"},
        {"exact tie down to even", 1.25, "1.2 GB"},
        {"exact tie up to even", 1.75, "1.8 GB"},
        {"tie at .05 down", 0.25, "0.2 GB"},
        {"just above a tie", 1.2500000001, "1.3 GB"},
        {"0.15 is stored below the tie", 0.15, "0.1 GB"},
        {"0.45 is stored above the tie", 0.45, "0.5 GB"},
        {"rounds up into the next unit", 9.96, "10.0 GB"},
        {"largest 64-bit KiB count", 17592186044416.0, "17592186044416.0 GB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatSizeText(row.input), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::probes
