# What a package holds depends only on the sources it is built from, not on where or when
# or by whom: a rebuild from the same commit in any directory gives the same bytes
# (packaging/check-reproducible compares two). Time stamps come from SOURCE_DATE_EPOCH
# (cmake/source-date-epoch.cmake, at cpack time); this file keeps build paths and the
# builder's umask out.

# Directories that installing creates on its way (usr/, usr/sbin/, ...) get these
# permissions rather than whatever a looser umask of the one who packs allows. A stricter
# one still takes from them (mkdir applies it), so scripts/package packs under umask 022.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Source file names in optimised builds (__FILE__, std::source_location: the late-status
# diagnostic names its caller's file) are relative to the tree: src/server/connection.cpp.
# The compiler sees them in three forms: absolute under the source directory; relative to
# the build directory when ccache with CCACHE_BASEDIR rewrites its arguments
# (../../src/...); and generated headers under the build directory. When several maps
# match, GCC takes the one given last, so the build directory's comes after the source
# directory's, which may hold it. Debug builds keep absolute names, for the debugger.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    file(RELATIVE_PATH qrlabel_source_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
    string(REGEX REPLACE "/+$" "" qrlabel_source_from_build "${qrlabel_source_from_build}")
    target_compile_options(qrlabel_flags INTERFACE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
    if(qrlabel_source_from_build)
        target_compile_options(qrlabel_flags INTERFACE
            "-ffile-prefix-map=${qrlabel_source_from_build}/=")
    endif()
    if(NOT CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
        target_compile_options(qrlabel_flags INTERFACE "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
    endif()
endif()
