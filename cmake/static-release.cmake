# Turns a release build into one self-contained file for the device. Given to cmake as
#   -DCMAKE_PROJECT_INCLUDE=<this file>
# so it runs right after project() and before any find_package(): every library (libdeflate,
# zlib, qrcodegen, libstdc++, glibc) is then taken from its static archive, and the program
# is linked statically and stripped. The service resolves no names and loads no modules, so
# static glibc loses nothing it uses (no NSS, no iconv, no dlopen).
set(QRLABEL_STATIC_RELEASE ON)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Position-independent where the target's C library can start such a program without a
# loader (static-pie, which glibc does with its start file rcrt1.o), so that the kernel
# places it at a random address on every start. Debian's amd64 glibc ships rcrt1.o;
# Debian's ARM glibc (armel, armhf) ships none, so on ARM the program stays a static
# executable at a fixed address. packaging/check-hardening expects the same.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                OUTPUT_VARIABLE qrlabel_rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE)
if(IS_ABSOLUTE "${qrlabel_rcrt1}")
    add_link_options(-static-pie)
else()
    add_link_options(-static)
endif()
# Symbols stay only for measuring where the program spends its instructions
# (bench/page_instructions.sh); the packages' file is stripped.
option(QRLABEL_KEEP_SYMBOLS "Link the static release binary without stripping it" OFF)
if(NOT QRLABEL_KEEP_SYMBOLS)
    add_link_options(-s)
endif()
# The linker drops every function and object that nothing reaches: libstdc++'s archive is
# built with a section per function, and much of what its objects hold (wide-character
# locale facets, the demangler) the service never calls. On the device's ARMv5TE code, whose
# instructions are all 32 bits wide, that takes the file from 1.68 to 1.36 MB.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
# The linker's cross-reference table: which of the linked objects use which symbol. The
# stripped program has no symbols left, so packaging/check-hardening reads from this that
# our own code calls the stack protector's and _FORTIFY_SOURCE's checks.
add_link_options("LINKER:-Map=$<TARGET_FILE:$<TARGET_PROPERTY:NAME>>.map,--cref")
