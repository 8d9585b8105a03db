// The penalty score by which the data mask is chosen, counted on whole words of modules.

#pragma once

#include "qr/bit_line.hpp"
#include "qr/qr_symbol.hpp"

// The rules, computed as qrcodegen scores its candidate masks: runs of 5 or more equal modules
// in a row or column (3, plus 1 per module beyond 5), 2 x 2 blocks of equal modules (3 each),
// finder-like runs dark-light-dark-light-dark of 1:1:3:1:1 units with at least 4 light units
// on one side, the light border counting as light (40 each), and 10 for each 5 % step by which
// the dark share lies outside 45..55 %. Read module by module, they are plainPenalty in
// tests/qr/penalty_rules_test.cpp, against which the tests hold this word-wise count.
namespace qrlabel::qr {

// The score of `grid` without the finder-like patterns: runs, blocks and balance.
long scoreWithoutFinders(const BitGrid& grid);

// The score of `grid`'s finder-like patterns alone. It only adds to the rest, and it costs
// the most to count, so the mask choice counts it last and only where it can still matter.
long scoreFinders(const BitGrid& grid);

// The whole score of a module grid of odd side n (1..177).
long scorePenalty(const ModuleGrid& grid, int n);

}  // namespace qrlabel::qr
