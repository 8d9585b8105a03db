# The print page's hot code at -O2 where a build as a whole is made for size.
#
# The packages build everything at -Os (scripts/package says why: the device binary's size
# and resident memory). At -Os GCC calls rather than inlines the QR mask scorer's bit-line
# helpers (qr/bit_line.hpp: shiftedBy, the word-wise operators, setBit, countOnes), each
# call passing three-word lines through memory, and the scorer makes tens of thousands of
# them per symbol: a profile of the page (perf on bench/page_bench's BM_WholePage) puts the
# scorer (qr/penalty_rules.cpp, qr/mask_choice.cpp) and those helpers on top of everything
# of ours, then the image's pixel rows (png/pixel_rows.cpp) and the template engine (tmpl/),
# which parses the page's template afresh on every request. So the libraries of that code,
# qrlabel_qr, qrlabel_png and qrlabel_tmpl, are compiled at -O2 in every optimised build
# whose level is below it, and everything else keeps the build's level: the device binary
# grows by 20 KiB instead of the 100 KiB of an all -O2 build, and stays within its 1.5 MiB,
# while its page takes 0.5 % more instructions than with -O2 everywhere. The next
# candidates, the text helpers and the page's handler, would add 24 KiB for 0.1 % fewer.
# docs/measurements.md has the figures (instructions per page on the ARMv5TE binary,
# bench/page_instructions.sh; CPU per page against an all -O2 build,
# bench/opt_level_cost.sh; sizes).
#
# Builds at -O2 or above already (the sanitizer builds, a plain Release at -O3) and debug
# builds are left as they are.
#   qrlabel_hot_code(TARGET...)

string(TOUPPER "${CMAKE_BUILD_TYPE}" qrlabel_build_type)
# The level GCC uses: the last -O of the flags that come before a target's own options.
string(REGEX MATCHALL "(^| )-O[^ ]*" qrlabel_levels
       " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${qrlabel_build_type}}")
set(qrlabel_build_level "-O0")
if(qrlabel_levels)
    list(GET qrlabel_levels -1 qrlabel_build_level)
    string(STRIP "${qrlabel_build_level}" qrlabel_build_level)
endif()
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel|RelWithDebInfo)$"
   AND qrlabel_build_level MATCHES "^-O(s|z|1)$")
    set(QRLABEL_HOT_CODE_LEVEL -O2)
else()
    set(QRLABEL_HOT_CODE_LEVEL "")
endif()

function(qrlabel_hot_code)
    if(NOT QRLABEL_HOT_CODE_LEVEL)
        return()
    endif()
    foreach(target ${ARGN})
        # After the build type's flags on the command line, so this level is the one used.
        target_compile_options(${target} PRIVATE ${QRLABEL_HOT_CODE_LEVEL})
    endforeach()
    message(STATUS "hot code: ${ARGN} at ${QRLABEL_HOT_CODE_LEVEL}, the rest at "
        "${qrlabel_build_level}")
endfunction()
