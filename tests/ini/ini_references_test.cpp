#include "ini/ini_references.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ini/ini_parser.hpp"

namespace qrlabel::ini {
namespace {

struct FindRow {
    const char* name;
    std::string value;
    std::optional<std::string> want;  // the reference text found
};

const FindRow kFindRows[] = {
    {"no reference", "plain 100%", std::nullopt},
    {"a reference", "a%(name)sb", "%(name)s"},
    {"the leftmost of two", "%(b)s%(a)s", "%(b)s"},
    {"an empty name is no reference", "%()s%(a)s", "%(a)s"},
    {"no s after the parenthesis", "%(a)x%(b)s", "%(b)s"},
    {"a name may hold %( and white space", "%(%( a)s", "%(%( a)s"},
    {"a name may hold a line feed", "%(a\nb)s", "%(a\nb)s"},
    {"an unclosed reference", "%(abc", std::nullopt},
    {"a reference cut before its s", "%(abc)", std::nullopt},
};

TEST(FindReference, FindsTheLeftmostReference) {
    for (const FindRow& row : kFindRows) {
        SCOPED_TRACE(row.name);
        const std::optional<Reference> found = findReference(row.value);
        // Turning the offset and length back into text checks both at once: for "a%(name)sb",
        // offset 1 and length 8 give "%(name)s". No reference stays nullopt, so it cannot pass for
        // an empty match.
        const std::optional<std::string> got =
            found ? std::optional(row.value.substr(found->offset, found->length)) : std::nullopt;
        EXPECT_EQ(got, row.want);
    }
}

struct ResolveRow {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::string want;
};

// "top" refers to k1, each k<i> to k<i+1>, and k<links> holds "end": resolving top takes
// one pass per link.
std::string referenceChain(int links) {
    std::string text = "top = %(k1)s\n";
    for (int i = 1; i < links; ++i)
        text += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
    return text + "k" + std::to_string(links) + " = end\n";
}

const ResolveRow kResolveRows[] = {
    {"a chain of exactly 99 links resolves to its end", referenceChain(99), "default", "top",
     "end"},
    {"a chain of 100 links keeps the reference of the last", referenceChain(100), "default", "top",
     "%(k100)s"},
    {"no percent sign", "a = x\n", "default", "a", "x"},
    {"a reference in the same section", "b = B\na = <%(b)s>\n", "default", "a", "<B>"},
    {"names are folded for lookup", "b = B\na = %(B)s\n", "default", "a", "B"},
    {"names are not trimmed", "b = B\na = %( b)s\n", "default", "a", "%( b)s"},
    {"every occurrence is replaced", "b = B\na = %(b)s-%(b)s-%(b)s\n", "default", "a", "B-B-B"},
    {"occurrences differing in case are separate references", "b = B\na = %(b)s%(B)s\n", "default",
     "a", "BB"},
    {"the replacement is the value as read", "c = C\nb = %(c)s\na = [%(b)s]\n", "default", "a",
     "[C]"},
    {"an unresolved reference stops everything after it", "b = B\na = %(b)s %(none)s %(b)s\n",
     "default", "a", "B %(none)s B"},
    {"an unresolved reference keeps later resolvable ones", "b = B\na = %(none)s %(b)s\n",
     "default", "a", "%(none)s %(b)s"},
    {"the section comes before the default section", "b = D\n[s]\nb = S\na = %(b)s\n", "s", "a",
     "S"},
    {"the default section when the section lacks the name", "b = D\n[s]\na = %(b)s\n", "s", "a",
     "D"},
    {"a self-reference looks in the default section", "a = D\n[s]\na = %(a)s-x\n", "s", "a", "D-x"},
    {"a self-reference with no default key stays", "[s]\na = %(a)s-x\n", "s", "a", "%(a)s-x"},
    {"a brought-in reference resolves against the section first",
     "b = %(c)s\nc = D\n[s]\nc = S\na = %(b)s\n", "s", "a", "S"},
    {"a reference to a key of another section is not resolved", "[t]\nb = B\n[s]\na = %(b)s\n", "s",
     "a", "%(b)s"},
    {"a default key referring to itself grows in each of the 99 passes", "a = ab%(a)s\n", "default",
     "a",
     [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "ab";
         return s + "%(a)s";
     }()},
    {"two references to itself double the references each pass until the bound", "a = %(a)s%(a)s\n",
     "default", "a",
     [] {
         // 5 * 2^17 bytes is within 1 MiB, the next doubling is not.
         std::string s;
         for (int i = 0; i < (1 << 17); ++i) s += "%(a)s";
         return s;
     }()},
};

TEST(ResolveValue, SubstitutesReferences) {
    for (const ResolveRow& row : kResolveRows) {
        SCOPED_TRACE(row.name);
        const std::optional<IniDocument> document = parseIni(row.text);
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(resolveValue(*document, row.section, row.key), row.want);
    }
}

TEST(ResolveValue, AbsentKeyOrSectionGivesNothing) {
    const std::optional<IniDocument> document = parseIni("a = 1\n[s]\nb = 2\n");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(resolveValue(*document, "default", "b"), std::nullopt);
    // The fallback to the default section serves references only: the default section has a, yet
    // asking for it in an absent section gives nothing.
    EXPECT_EQ(resolveValue(*document, "t", "a"), std::nullopt);
    EXPECT_EQ(resolveValue(*document, "S", "B"), "2");
}

// Substitution stays within kMaxSubstitutedLength however the references multiply; the pass
// that would pass it is not made.
TEST(ResolveValue, GrowthStopsAtTheBound) {
    std::string manyReferences;
    // 1000 references of 8 bytes make 8,000 bytes. A pass would put 100,000 bytes in place of
    // each, 100,000,000 in all, so it is not made and the value keeps its 8,000 bytes.
    for (int i = 0; i < 1000; ++i) manyReferences += "%(long)s";
    const std::string longValue(100'000, 'x');
    std::string chain = "top = %(k0)s\n";
    // k59 refers to k60, which is not defined, but the length limit is reached after 17 passes,
    // long before the chain runs out.
    for (int i = 0; i < 60; ++i) {
        chain += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s%(k" +
                 std::to_string(i + 1) + ")s\n";
    }
    const struct {
        const char* name;
        std::string text;
        const char* key;
        std::size_t wantLength;
    } rows[] = {
        {"many references to a long key",
         "long = " + longValue + "\nmany = " + manyReferences + "\n", "many",
         manyReferences.size()},
        // After pass n the value is 2^n references to k<n>; from k10 on each is seven bytes
        // long, so 2^17 of them fit in 1 MiB and the pass to 2^18 is not made.
        {"a chain doubling in every pass", chain, "top", 7 * (std::size_t{1} << 17)},
        {"a long value shrinking is never stopped",
         "e =\nbig = " + std::string(2'000'000, 'y') + "%(e)s\n", "big", 2'000'000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<IniDocument> document = parseIni(row.text);
        ASSERT_TRUE(document.has_value());
        const std::optional<std::string> value = resolveValue(*document, "default", row.key);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->size(), row.wantLength);
    }
}

// A substitution whose result comes out exactly at kMaxSubstitutedLength is made; one byte
// more and it is not, the reference staying in the value.
TEST(ResolveValue, SubstitutionExactlyAtTheBoundIsMade) {
    constexpr std::size_t kBound = 1024 * 1024;
    const std::string fourRefs = "%(k)s%(k)s%(k)s%(k)s";
    const struct {
        const char* name;
        std::string keyValue;  // the value of k
        std::string value;  // the value of v, which refers to k
        std::string want;
    } rows[] = {
        {"one reference, exactly at the bound", std::string(kBound - 2, 'x'), "<%(k)s>",
         "<" + std::string(kBound - 2, 'x') + ">"},
        {"one reference, one byte past the bound", std::string(kBound - 1, 'x'), "<%(k)s>",
         "<%(k)s>"},
        {"four references, exactly at the bound", std::string(kBound / 4, 'y'), fourRefs,
         std::string(kBound, 'y')},
        {"four references, four bytes past the bound", std::string(kBound / 4 + 1, 'y'), fourRefs,
         fourRefs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<IniDocument> document =
            parseIni("k = " + row.keyValue + "\nv = " + row.value + "\n");
        ASSERT_TRUE(document.has_value());
        const std::optional<std::string> got = resolveValue(*document, "default", "v");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), row.want.size());
        EXPECT_TRUE(*got == row.want) << got->substr(0, 40);
    }
}

// Bounds of a caller's own (the fuzzer's small ones) stand for both constants: a value is
// taken exactly at each and stops one past it.
TEST(ResolveValue, BoundsOfTheCallersOwnStandForTheConstants) {
    constexpr ReferenceBounds kBounds{3, 16};
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } rows[] = {
        {"a chain resolved in exactly the passes allowed",
         "a = %(b)s\nb = %(c)s\nc = %(d)s\nd = end\n", "end"},
        {"one link more keeps the last reference",
         "a = %(b)s\nb = %(c)s\nc = %(d)s\nd = %(e)s\ne = end\n", "%(e)s"},
        {"a value that comes out at exactly the length", "a = %(b)s%(b)s\nb = 12345678\n",
         "1234567812345678"},
        {"one byte longer is not substituted", "a = %(b)s%(b)s\nb = 123456789\n", "%(b)s%(b)s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<IniDocument> document = parseIni(row.text);
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(resolveValue(*document, "default", "a", kBounds), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::ini
