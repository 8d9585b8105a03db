# Cross-builds for 32-bit ARM (armhf: ARMv7, hard-float) with Debian's cross compiler
# (g++-arm-linux-gnueabihf) against the armhf multiarch packages of our dependencies
# (libboost1.74-dev:armhf, libdeflate-dev:armhf, ...), which live in /usr/lib/arm-linux-gnueabihf.
#
#   cmake -S . -B build/armhf -G Ninja --toolchain cmake/toolchain-armhf.cmake
#
# The device is built with cmake/toolchain-armel.cmake, whose ARMv5TE code every 32-bit ARM
# processor runs; this ARMv7 build is the reference that bench/device_report.sh measures it
# against (`scripts/setup bench` installs what it needs). Test programs run under qemu-arm
# (qemu-user): ctest and gtest_discover_tests put CMAKE_CROSSCOMPILING_EMULATOR in front of
# every test command.
#
# Widths on this target. Every target of ours is built with _FILE_OFFSET_BITS=64 and
# _TIME_BITS=64 (top CMakeLists.txt), while Debian 12's armhf libraries were built with
# 32-bit time_t. That is safe because no time_t, timespec, timeval or struct stat crosses
# from our code into one of those libraries: glibc itself serves both widths (our calls bind
# to its *_time64 entry points, GLIBC_2.34); from libstdc++ we use steady_clock::now() and
# threads, which pass std::chrono values; libdeflate, zlib, qrcodegen and
# GoogleTest take no time or file-status types; Boost.Asio and Beast are header-only and
# compiled with our flags. Checked on the linked program with
#   arm-linux-gnueabihf-readelf --dyn-syms build/armhf/src/qrlabeld
# Keep it so: libstdc++'s std::filesystem on armhf calls the 32-bit-time stat64, which fails
# with EOVERFLOW for a file modified after January 2038, and last_write_time() is limited
# to 2038 as well; the service therefore reads file status with stat() of its own build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(qrlabel_triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${qrlabel_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${qrlabel_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${qrlabel_triplet})

# Debian's cross compiler already searches the multiarch directories (/usr/include/<triplet>,
# /usr/lib/<triplet>). Keep CMake's own searches to the target's files: programs from the
# build machine, libraries and packages only from the armhf directories.
set(CMAKE_FIND_ROOT_PATH /usr/${qrlabel_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_PREFIX_PATH /usr/lib/${qrlabel_triplet}/cmake)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config must read the armhf .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${qrlabel_triplet}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# qemu-arm runs the armhf loader that a program names (/lib/ld-linux-armhf.so.3). With the
# multiarch C library installed (libc6:armhf, which scripts/setup brings), that loader and
# every library it finds come from one glibc build. Do not pass "-L /usr/arm-linux-gnueabihf"
# then: qemu would take the loader from the cross toolchain's own copy of glibc (a different
# Debian revision) while the loader still finds the multiarch libc.so.6, and a loader and C
# library from different builds crash at the first thread. Only without the multiarch C
# library does the cross copy serve, as a whole.
find_program(QRLABEL_QEMU_ARM qemu-arm REQUIRED)
if(EXISTS /usr/lib/${qrlabel_triplet}/ld-linux-armhf.so.3)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QRLABEL_QEMU_ARM})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QRLABEL_QEMU_ARM} -L /usr/${qrlabel_triplet})
endif()
