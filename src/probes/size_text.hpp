// Formats a size in GiB as the page shows it.

#pragma once

#include <string>

namespace qrlabel::probes {

// `gibibytes` as "%.1f GB": fixed point, exactly one decimal, no sign for non-negative input.
// Rounds the exact binary value to the nearest tenth, halves to the even digit
// (1.25 -> "1.2 GB", 1.75 -> "1.8 GB"). Precondition: `gibibytes` is finite and >= 0.
std::string formatSizeText(double gibibytes);

}  // namespace qrlabel::probes
