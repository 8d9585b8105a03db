// Picks the smallest symbol version that holds a payload, and its split for that version.

#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "qr/segmentation.hpp"

namespace qrlabel::qr {

// Data bits that a symbol of `version` (1..40) holds at error-correction level M: its data
// codewords times 8 (ISO/IEC 18004, table 7), from 128 at version 1 to 18672 at version 40.
std::size_t dataCapacityBitsM(int version);

// The version of a symbol and how its payload is carried in it.
struct SymbolPlan {
    int version = 0;  // 1..40
    Segmentation segmentation;
};

// The smallest version at level M that holds `payload` (not empty) as segmentPayload splits
// it for that version's count widths, with every segment within its count field; nothing
// when not even version 40 does.
std::optional<SymbolPlan> planSymbol(std::string_view payload);

}  // namespace qrlabel::qr
