#!/usr/bin/env bash
# What the packages' optimisation costs the page in CPU: bench/page_bench's whole page built
# as scripts/package builds it (-Os, the hot code at -O2: cmake/hot-code.cmake) and with the
# same sources all at -O2, both hardened, the two programs taking turns on one CPU in one run
# (as bench/hardening_cost.sh does). Prints each label size's least CPU time per page of each
# build (the run least disturbed by others on the machine), their ratio, and the medians. A
# benchmark, not a test: it never fails on numbers.
#
#   bench/opt_level_cost.sh              # 8 rounds of 3 repetitions each
#   ROUNDS=20 CPU=3 bench/opt_level_cost.sh
set -euo pipefail

# shellcheck source=bench/page_build_pair.sh
. "$(dirname "${BASH_SOURCE[0]}")/page_build_pair.sh"
# shellcheck disable=SC2034 # read by page_build_pair
args_packaged=("-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG" -DQRLABEL_HARDENING=ON)
# shellcheck disable=SC2034
args_all_O2=("-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DQRLABEL_HARDENING=ON)
page_build_pair packaged all_O2
