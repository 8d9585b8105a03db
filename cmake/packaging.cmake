# Debian packages of qrlabeld, made with CPack:
#   cpack -G DEB --config <build>/CPackConfig.cmake
# (scripts/package builds the device's and the build machine's release packages.)
#
# Contents:
#   /usr/sbin/qrlabeld                     the service
#   /lib/systemd/system/qrlabeld.service   runs it as the unprivileged user qrlabeld, holding
#                                          only CAP_NET_RAW, in /var/lib/qrlabeld
#   /usr/lib/sysusers.d/qrlabeld.conf      that user, created by postinst
#   /usr/share/qrlabeld/qrcode.conf        the commented sample settings; postinst copies it
#                                          to /etc/qrcode.conf only where that is absent, so
#                                          a device's own file is never replaced (it is not a
#                                          conffile: dpkg would ask about an existing file)
#   /var/lib/qrlabeld/static/              served under /static/, with jquery-1.8.3.js, which
#                                          the sample settings point the page at
#   /usr/share/man/man8/qrlabeld.8.gz      the manual page
#   /usr/share/doc/qrlabeld/               copyright (machine-readable) and changelog.gz
#   /usr/share/lintian/overrides/qrlabeld  lintian tags that are deliberate, each with why

set(QRLABEL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(FILES ${QRLABEL_PACKAGING_DIR}/qrlabeld.service DESTINATION /lib/systemd/system)
install(FILES ${QRLABEL_PACKAGING_DIR}/qrlabeld.sysusers DESTINATION lib/sysusers.d
        RENAME qrlabeld.conf)
install(FILES ${QRLABEL_PACKAGING_DIR}/qrcode.conf DESTINATION share/qrlabeld)
install(DIRECTORY DESTINATION /var/lib/qrlabeld/static
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(${CMAKE_SOURCE_DIR}/cmake/jquery.cmake)

# The manual page and the changelog, compressed as Debian ships them: gzip -9n, so that the
# files carry no name or time stamp and the package builds the same twice.
set(qrlabel_doc_dir ${CMAKE_BINARY_DIR}/packaging-docs)
install(CODE "
    file(MAKE_DIRECTORY \"${qrlabel_doc_dir}\")
    foreach(pair \"qrlabeld.8;qrlabeld.8.gz\" \"changelog;changelog.gz\")
        list(GET pair 0 source)
        list(GET pair 1 target)
        execute_process(COMMAND gzip -9nc \"${QRLABEL_PACKAGING_DIR}/\${source}\"
                        OUTPUT_FILE \"${qrlabel_doc_dir}/\${target}\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()")
install(FILES ${qrlabel_doc_dir}/qrlabeld.8.gz DESTINATION share/man/man8)
install(FILES ${qrlabel_doc_dir}/changelog.gz ${QRLABEL_PACKAGING_DIR}/copyright
        DESTINATION share/doc/qrlabeld)
install(FILES ${QRLABEL_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME qrlabeld)

# Debian's name for the target's architecture; CPack would otherwise ask dpkg, which names the
# build machine's even when cross-building. The device build (cmake/toolchain-armel.cmake) is
# armel; its static release binary runs on armhf systems as well, and scripts/package
# packages it once more for them with `cpack -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=armhf`.
if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabi")
    set(qrlabel_deb_arch armel)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
    set(qrlabel_deb_arch armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(qrlabel_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(qrlabel_deb_arch amd64)
else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrlabeld)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qrlabeld maintainers <qrlabeld@velmora.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web page that prints the device's QR-code label")
# Lines of at most 80 characters, as dpkg and lintian expect.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "qrlabeld serves one page on TCP port 1243 from which a browser prints a\n"
    "QR-code label identifying the device, next to the device's MAC and IPv4\n"
    "address, internet reachability, memory and disk size. Settings are read\n"
    "from /etc/qrcode.conf.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${qrlabel_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QRLABEL_PACKAGING_DIR}/postinst ${QRLABEL_PACKAGING_DIR}/prerm
    ${QRLABEL_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(QRLABEL_STATIC_RELEASE)
    # One static file: no shared library to depend on.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The same bytes on every rebuild: times from SOURCE_DATE_EPOCH, directories' permissions
# fixed (cmake/reproducible.cmake).
set(CPACK_QRLABEL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/source-date-epoch.cmake)
include(CPack)

# The test build packages itself too, so that tests check the package as installed: its
# unit, and its binary run as its account (tests/integration/deploy_package_test.cpp).
# Integration tests run on the build machine only; a cross build compiles them but neither
# packages nor runs them.
set(qrlabel_test_deb
    ${CMAKE_BINARY_DIR}/packages/qrlabeld_${PROJECT_VERSION}_${qrlabel_deb_arch}.deb)
if(TARGET deploy_package_test)
    target_compile_definitions(deploy_package_test PRIVATE QRLABEL_TEST_DEB="${qrlabel_test_deb}"
                               QRLABEL_TEST_JQUERY="${QRLABEL_JQUERY_FILE}")
endif()
if(QRLABEL_TESTS AND NOT CMAKE_CROSSCOMPILING)
    add_custom_command(OUTPUT ${qrlabel_test_deb}
        COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${CMAKE_BINARY_DIR}/packages
                --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
        DEPENDS qrlabeld ${QRLABEL_PACKAGING_DIR}/qrlabeld.service
                ${QRLABEL_PACKAGING_DIR}/qrlabeld.sysusers ${QRLABEL_PACKAGING_DIR}/qrcode.conf
                ${QRLABEL_PACKAGING_DIR}/postinst ${QRLABEL_PACKAGING_DIR}/prerm
                ${QRLABEL_PACKAGING_DIR}/postrm ${QRLABEL_PACKAGING_DIR}/qrlabeld.8
                ${QRLABEL_PACKAGING_DIR}/changelog ${QRLABEL_PACKAGING_DIR}/copyright
                ${CMAKE_SOURCE_DIR}/cmake/packaging.cmake
        COMMENT "Packaging qrlabeld for the tests"
        VERBATIM)
    add_custom_target(qrlabel_test_deb ALL DEPENDS ${qrlabel_test_deb})

    add_test(NAME package_unit_verifies
        COMMAND ${QRLABEL_PACKAGING_DIR}/verify-unit ${qrlabel_test_deb})
    set_tests_properties(package_unit_verifies PROPERTIES LABELS integration)

    if(TARGET deploy_package_test)
        add_dependencies(deploy_package_test qrlabel_test_deb)
    endif()
endif()

# A cross build runs the service itself once under its emulator, in private namespaces: the
# page with a reachable ping target, and 64-bit sizes, offsets and dates end to end.
if(QRLABEL_TESTS AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME qemu_service_smoke
        COMMAND ${CMAKE_SOURCE_DIR}/tests/integration/deploy_qemu_smoke.sh
                ${QRLABEL_PING_TARGET} ${CMAKE_CROSSCOMPILING_EMULATOR} -- $<TARGET_FILE:qrlabeld>)
    set_tests_properties(qemu_service_smoke PROPERTIES LABELS smoke)
endif()
