// Resolves the %(name)s references in INI values, within a bound on their growth.

#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ini/ini_document.hpp"

namespace qrlabel::ini {

// Substitution makes at most this many passes over a value.
inline constexpr int kMaxReferencePasses = 99;

// Substitution never makes a value longer than this (1 MiB) or than the value as read,
// whichever is more: a pass that would do so is not made and substitution stops there, the
// value keeping the references it still holds. Without this bound a few short lines can ask
// for more memory than any machine has: a chain of keys that each refer twice to the next one
// doubles the value in every pass, and a value holding many references to a long key
// multiplies that key's length at once.
inline constexpr std::size_t kMaxSubstitutedLength = std::size_t{1} << 20;

// The two bounds above.
struct ReferenceBounds {
    int passes = kMaxReferencePasses;
    std::size_t length = kMaxSubstitutedLength;
};

// A reference in a value: "%(" at `offset`, a name of one or more characters other than ')',
// then ")s"; `length` counts all of it.
struct Reference {
    std::size_t offset;
    std::size_t length;
};

// The leftmost reference in `value`, or nullopt. Linear in the size of `value`.
std::optional<Reference> findReference(std::string_view value);

// The value of `keyName` in `sectionName` after substitution, or nullopt when that section has
// no such key. Both names are folded to lower case. The value as read has its references
// replaced, pass after pass, at most kMaxReferencePasses times:
//  1. take the leftmost reference; none: stop;
//  2. look its name (unchanged, folded to lower case) up in `sectionName`; if that section has
//     no such key or the name is `keyName` itself, look it up in the default section; if that
//     fails too, stop, leaving this and every later reference as written;
//  3. replace every occurrence of the whole reference text by the value found, as read.
// A reference brought in by a replacement is resolved in a later pass. See also
// kMaxSubstitutedLength. `bounds` stand for kMaxReferencePasses and kMaxSubstitutedLength.
std::optional<std::string> resolveValue(const IniDocument& document, std::string_view sectionName,
                                        std::string_view keyName,
                                        const ReferenceBounds& bounds = {});

}  // namespace qrlabel::ini
