# Optimised builds (the release preset, the packages, the device's binary) are compiled and
# linked the way Debian builds its own packages: with what dpkg-buildflags gives for the
# target under DEB_BUILD_MAINT_OPTIONS=hardening=+all, asked at configure time so that the
# build follows Debian's policy instead of a copy of it. The service parses whatever any
# client on the network sends and holds the raw-socket capability.
#
# Debug builds keep their own flags (_FORTIFY_SOURCE needs optimisation), and so do the
# sanitizer and fuzz builds, whose instrumentation checks more than these flags would.
# -DQRLABEL_HARDENING=OFF builds an optimised program without them, to measure their cost.
#
# Of what dpkg-buildflags gives, three kinds are left out: -g (no debug package is made, and
# the shipped program is stripped), -O<n> (the build type's level stays: -Os for packages,
# see scripts/package) and its -ffile-prefix-map of the directory cmake runs in
# (cmake/reproducible.cmake maps the source and build directories instead). Two protections
# that Debian 12's dpkg-buildflags does not give yet are added where the target has them:
# -fstack-clash-protection, because connection threads run on stacks of our own with one
# guard page below (sys/own_stack_threads.hpp), which a frame larger than a page could step
# over, and -fcf-protection (IBT and shadow-stack marking) on x86.
#
# Whether the program is also position-independent is chosen where it is linked statically
# (cmake/static-release.cmake); packaging/check-hardening checks the result.

option(QRLABEL_HARDENING "Compile and link optimised builds with Debian's hardening flags" ON)
if(NOT QRLABEL_HARDENING OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel|RelWithDebInfo)$"
   OR QRLABEL_SANITIZE OR QRLABEL_TSAN OR QRLABEL_FUZZ)
    return()
endif()

# The target, as the compiler names it (x86_64-linux-gnu, arm-linux-gnueabihf,
# arm-linux-gnueabi, ...), and Debian's name for it, which dpkg-buildflags takes.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE qrlabel_target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed)
if(failed OR NOT qrlabel_target_triplet)
    message(FATAL_ERROR "hardening: ${CMAKE_CXX_COMPILER} -dumpmachine names no target")
endif()
foreach(tool dpkg-architecture dpkg-buildflags)
    string(MAKE_C_IDENTIFIER "QRLABEL_${tool}" variable)
    string(TOUPPER "${variable}" variable)
    find_program(${variable} ${tool})
    if(NOT ${variable})
        message(FATAL_ERROR "hardening: ${tool} is missing (Debian package dpkg-dev: "
            "scripts/setup build): it gives the hardening flags of optimised builds; "
            "-DQRLABEL_HARDENING=OFF builds without them")
    endif()
endforeach()
execute_process(COMMAND env CC=${CMAKE_CXX_COMPILER} ${QRLABEL_DPKG_ARCHITECTURE}
                        -t ${qrlabel_target_triplet} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE qrlabel_target_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed OR NOT qrlabel_target_deb_arch)
    message(FATAL_ERROR "hardening: dpkg-architecture knows no Debian architecture for "
        "${qrlabel_target_triplet}, the target of ${CMAKE_CXX_COMPILER}: ${error}")
endif()

# In an empty environment: DEB_*FLAGS_APPEND, DEB_BUILD_OPTIONS or a user's
# ~/.config/dpkg/buildflags.conf must not change what a package build makes.
function(qrlabel_dpkg_buildflags variable out)
    execute_process(COMMAND env -i PATH=$ENV{PATH} DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            DEB_HOST_ARCH=${qrlabel_target_deb_arch}
                            ${QRLABEL_DPKG_BUILDFLAGS} --get ${variable}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE error RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "hardening: dpkg-buildflags --get ${variable} for "
            "${qrlabel_target_deb_arch} failed: ${error}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()
qrlabel_dpkg_buildflags(CPPFLAGS cppflags)
qrlabel_dpkg_buildflags(CXXFLAGS cxxflags)
qrlabel_dpkg_buildflags(LDFLAGS ldflags)
set(qrlabel_hardening_compile ${cppflags})
foreach(flag ${cxxflags})
    if(NOT flag MATCHES "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
        list(APPEND qrlabel_hardening_compile ${flag})
    endif()
endforeach()
set(qrlabel_hardening_link ${ldflags})

# What hardening=+all stands for; a dpkg-buildflags that gives less is not silently followed.
foreach(want "-fstack-protector-strong" "-D_FORTIFY_SOURCE=[2-9]" "-Wformat"
             "-Werror=format-security")
    set(given ${qrlabel_hardening_compile})
    list(FILTER given INCLUDE REGEX "^${want}$")
    if(NOT given)
        string(REPLACE "[2-9]" "2" want "${want}")
        message(FATAL_ERROR "hardening: dpkg-buildflags gives no ${want} for "
            "${qrlabel_target_deb_arch} under hardening=+all (CPPFLAGS: ${cppflags}; "
            "CXXFLAGS: ${cxxflags})")
    endif()
endforeach()
foreach(want "-Wl,-z,relro" "-Wl,-z,now")
    if(NOT want IN_LIST ldflags)
        message(FATAL_ERROR "hardening: dpkg-buildflags gives no ${want} for "
            "${qrlabel_target_deb_arch} under hardening=+all (LDFLAGS: ${ldflags})")
    endif()
endforeach()

# The two it does not give yet: each where the compiler has it for this target (a newer
# dpkg-buildflags may give them itself). x86 always has -fcf-protection.
include(CheckCXXCompilerFlag)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_compiler_flag("-fstack-clash-protection -Werror" QRLABEL_HAS_STACK_CLASH_PROTECTION)
check_cxx_compiler_flag("-fcf-protection -Werror" QRLABEL_HAS_CF_PROTECTION)
if(QRLABEL_HAS_STACK_CLASH_PROTECTION)
    list(APPEND qrlabel_hardening_compile -fstack-clash-protection)
else()
    message(STATUS "hardening: ${CMAKE_CXX_COMPILER} has no -fstack-clash-protection for "
        "${qrlabel_target_triplet}; built without it")
endif()
if(QRLABEL_HAS_CF_PROTECTION)
    list(APPEND qrlabel_hardening_compile -fcf-protection)
elseif(qrlabel_target_deb_arch MATCHES "^(amd64|i386|x32)$")
    message(FATAL_ERROR "hardening: ${CMAKE_CXX_COMPILER} does not take -fcf-protection "
        "for ${qrlabel_target_triplet}")
endif()
list(REMOVE_DUPLICATES qrlabel_hardening_compile)

target_compile_options(qrlabel_flags INTERFACE ${qrlabel_hardening_compile})
target_link_options(qrlabel_flags INTERFACE ${qrlabel_hardening_link})
message(STATUS "hardening: ${qrlabel_target_deb_arch} (${qrlabel_target_triplet}): "
    "compile ${qrlabel_hardening_compile}; link ${qrlabel_hardening_link}")
