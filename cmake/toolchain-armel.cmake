# Cross-builds for the device: every 32-bit ARM processor from ARMv5TE on (ARM9 boards and
# Marvell Kirkwood, ARMv6 as in the Raspberry Pi Zero and 1, ARMv7, and the 32-bit mode of
# ARMv8). Debian's armel cross compiler (g++-arm-linux-gnueabi) makes ARMv5TE code with
# software floating point, which all of these run; the static release binary of this build
# is therefore shipped in both the armel and the armhf package (scripts/package).
#
#   cmake -S . -B build/armel -G Ninja --toolchain cmake/toolchain-armel.cmake
#
# The C and C++ runtime are the cross compiler's own (libc6-dev-armel-cross,
# libstdc++-12-dev-armel-cross, in /usr/arm-linux-gnueabi). Our other libraries (zlib,
# libdeflate, qrcodegen, GoogleTest) are Debian armel's packages, unpacked by scripts/setup
# into a directory of their own rather than installed: Debian 12's armel port gets no
# more updates, so its libc6:armel can no longer match the build machine's libc6 version,
# which multiarch requires, and nothing that depends on it installs. Boost is header-only
# for us and the same on every architecture: the build machine's /usr/include/boost serves.
#
# Test programs run under qemu-arm emulating an ARM926EJ-S (ARMv5TE), the oldest processor
# we run on: an instruction that it lacks stops a test with "Illegal instruction" here
# rather than on a device. ctest and gtest_discover_tests put CMAKE_CROSSCOMPILING_EMULATOR
# in front of every test command.
#
# Widths on this target. Every target of ours is built with _FILE_OFFSET_BITS=64 and
# _TIME_BITS=64 (top CMakeLists.txt), while Debian 12's armel libraries were built with
# 32-bit time_t. That is safe because no time_t, timespec, timeval or struct stat crosses
# from our code into one of those libraries: glibc itself serves both widths (our calls bind
# to its *_time64 entry points, GLIBC_2.34); from libstdc++ we use steady_clock::now() and
# threads, which pass std::chrono values; libdeflate, zlib, qrcodegen and GoogleTest take no
# time or file-status types; Boost.Asio and Beast are header-only and compiled with our
# flags. Checked on the linked program with
#   arm-linux-gnueabi-readelf --dyn-syms build/armel/src/qrlabeld
# Keep it so: libstdc++'s std::filesystem on armel calls the 32-bit-time stat64, which fails
# with EOVERFLOW for a file modified after January 2038, and last_write_time() is limited
# to 2038 as well; the service therefore reads file status with stat() of its own build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(qrlabel_triplet arm-linux-gnueabi)
set(qrlabel_armel_sysroot /opt/qrlabel/armel-sysroot)
find_program(qrlabel_armel_cxx ${qrlabel_triplet}-g++)
if(NOT qrlabel_armel_cxx)
    message(FATAL_ERROR "${qrlabel_triplet}-g++ is missing: the armel cross compiler "
                        "(g++-arm-linux-gnueabi) comes with `scripts/setup cross`")
endif()
if(NOT EXISTS ${qrlabel_armel_sysroot}/usr/lib/${qrlabel_triplet}/libdeflate.a)
    message(FATAL_ERROR "${qrlabel_armel_sysroot} lacks the armel libraries: "
                        "`scripts/setup cross` unpacks them there")
endif()
set(CMAKE_C_COMPILER ${qrlabel_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${qrlabel_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${qrlabel_triplet})

# CMake's searches look in the armel directories first (the unpacked libraries, then the
# cross compiler's own), never in the build machine's library directories; programs come from
# the build machine.
set(CMAKE_FIND_ROOT_PATH ${qrlabel_armel_sysroot} /usr/${qrlabel_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config reads the armel .pc files, whose /usr paths lie under the unpacked directory.
set(ENV{PKG_CONFIG_LIBDIR} ${qrlabel_armel_sysroot}/usr/lib/${qrlabel_triplet}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${qrlabel_armel_sysroot})

# qemu-arm takes the loader that a dynamic test program names (/lib/ld-linux.so.3) and the C
# and C++ runtime from the cross compiler's directory, the same glibc build that the program
# was linked with; the unpacked libraries are found through the program's build RPATH, which
# CMake sets for libraries outside the compiler's own directories.
find_program(QRLABEL_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QRLABEL_QEMU_ARM} -cpu arm926 -L /usr/${qrlabel_triplet})
