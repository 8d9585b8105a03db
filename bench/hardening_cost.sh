#!/usr/bin/env bash
# The CPU cost of the hardening flags (cmake/hardening.cmake) on the page: bench/page_bench's
# whole page, built at the packages' -Os twice, with the flags and with
# -DQRLABEL_HARDENING=OFF, the two programs taking turns on one CPU in one run. Prints each
# label size's least CPU time per page of each build (the run least disturbed by others on
# the machine), their ratio, and the medians. A benchmark, not a test: it never fails on
# numbers.
#
#   bench/hardening_cost.sh              # 8 rounds of 3 repetitions each
#   ROUNDS=20 CPU=3 bench/hardening_cost.sh
set -euo pipefail

# shellcheck source=bench/page_build_pair.sh
. "$(dirname "${BASH_SOURCE[0]}")/page_build_pair.sh"
# shellcheck disable=SC2034 # read by page_build_pair
args_hardened=("-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG" -DQRLABEL_HARDENING=ON)
# shellcheck disable=SC2034
args_unhardened=("-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG" -DQRLABEL_HARDENING=OFF)
page_build_pair hardened unhardened
