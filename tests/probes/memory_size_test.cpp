/*
 * Checks how the text of a meminfo file becomes a size such as "1.0 GB". The first line that
 * starts with the exact label and has a further field decides the result, even when a later line
 * would give a better one. That field must be a plain decimal number that fits in 64 bits; it is
 * taken as KiB and divided by 2^20.
 */
#include "probes/memory_size.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::probes {
namespace {

// Malformed means that a line counted but its field is no usable number; not found means that no
// line counted.
const std::string kMalformed = kMemoryMalformedText;
const std::string kNotFound = kMemoryNotFoundText;

TEST(DescribeMemInfo, FollowsTheFirstMemTotalLineWithANumberField) {
    struct Row {
        const char* name;
        std::string input;
        std::string want;
    };
    // 1310720 / 1048576 is exactly 1.25 and goes to the even digit, 1.2. The largest value, 2^64 -
    // 1, becomes 2^64 as a double, and 2^64 / 2^20 = 17592186044416. In the row run together with
    // the number, the second field is kB, hence malformed. Strings holding NUL bytes need an
    // explicit length, or they would end at the first NUL; the last one is split in two because \0
    // followed by 1 would read as a single octal escape.
    const Row rows[] = {
        {"one GiB", "MemTotal:        1048576 kB\nMemFree: 5 kB\n", "1.0 GB"},
        {"1.25 GiB tie goes down", "MemTotal: 1310720 kB\n", "1.2 GB"},
        {"1.75 GiB tie goes up", "MemTotal: 1835008 kB\n", "1.8 GB"},
        {"zero", "MemTotal: 0 kB\n", "0.0 GB"},
        {"typical device", "MemTotal:         506788 kB\n", "0.5 GB"},
        {"no unit, no line feed", "MemTotal:\t2097152", "2.0 GB"},
        {"not the first line", "MemFree: 1 kB\nMemTotal: 3145728 kB\n", "3.0 GB"},
        {"carriage return is white space", "MemTotal: 1048576\r\n", "1.0 GB"},
        {"no-break space separates", "MemTotal:\u00A01048576 kB\n", "1.0 GB"},
        {"ideographic space separates", "MemTotal:\u30001048576 kB\n", "1.0 GB"},
        {"largest 64-bit value", "MemTotal: 18446744073709551615 kB\n", "17592186044416.0 GB"},
        {"leading zeros", "MemTotal: 0001048576 kB\n", "1.0 GB"},
        {"label alone is skipped", "MemTotal:\nMemTotal: 1048576 kB\n", "1.0 GB"},
        {"label and blanks alone are skipped", "MemTotal:   \t \n", kNotFound},
        {"label alone, nothing later", "MemTotal:\n", kNotFound},
        {"empty file", "", kNotFound},
        {"no MemTotal line", "MemFree: 1 kB\nSwapTotal: 2 kB\n", kNotFound},
        {"white space before the label", " MemTotal: 1048576 kB\n", kNotFound},
        {"other letter case", "memtotal: 1048576 kB\nMEMTOTAL: 1 kB\n", kNotFound},
        {"label without colon", "MemTotal 1048576 kB\n", kNotFound},
        {"letters", "MemTotal: abc kB\n", kMalformed},
        {"plus sign", "MemTotal: +1048576 kB\n", kMalformed},
        {"minus sign", "MemTotal: -1 kB\n", kMalformed},
        {"2^64", "MemTotal: 18446744073709551616 kB\n", kMalformed},
        {"30 digits", "MemTotal: 123456789012345678901234567890 kB\n", kMalformed},
        {"digit group separator", "MemTotal: 1,048,576 kB\n", kMalformed},
        {"run together with the number", "MemTotal:1048576 kB\n", kMalformed},
        {"first counting line decides though malformed", "MemTotal: x kB\nMemTotal: 1048576 kB\n",
         kMalformed},
        {"first counting line decides", "MemTotal: 1048576 kB\nMemTotal: x kB\n", "1.0 GB"},
        {"binary bytes", std::string("MemTotal: \xFF\x00\x01 kB\n", 15), kMalformed},
        {"NUL byte is not white space",
         std::string("MemTotal:\0"
                     "1 kB\n",
                     15),
         kMalformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describeMemInfo(row.input), row.want);
    }
}

TEST(DescribeMemInfo, HandlesAHugeInput) {
    // One line of 8 MiB comes before the label, so work that recursed per character or rescanned
    // the line would show here.
    std::string input(8 * 1024 * 1024, 'x');
    input += "\nMemTotal: 1048576 kB\n";
    EXPECT_EQ(describeMemInfo(input), "1.0 GB");
}

}  // namespace
}  // namespace qrlabel::probes
