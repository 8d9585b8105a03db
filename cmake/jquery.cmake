# The page's script library, shipped in the package so that the print button works on a
# network without the public host of the built-in WebJq address (and so that nobody on the
# path can swap the script). jQuery 1.8.3 is the last 1.x release from npm that still has
# $.browser, which the page's print routine needs. The packaging keeps its own copy,
# packaging/jquery/ (where it came from is written there), and it must match the digest below
# byte for byte, at configure time and again as the package is made: a change to the copy
# cannot reach devices unseen, and what ships does not depend on the tests' node modules.
# The package's sample settings point WebJq at /static/jquery-1.8.3.js.
set(QRLABEL_JQUERY_FILE ${CMAKE_SOURCE_DIR}/packaging/jquery/jquery-1.8.3.js)
set(QRLABEL_JQUERY_SHA256 b79048269194de2a460e6b267695f420be996434fad12f90e3712a1c5b3b2544)

include(${CMAKE_SOURCE_DIR}/cmake/jquery_verify.cmake)
# At package time (cpack runs the install rules), before the file is copied.
install(CODE "
    set(QRLABEL_JQUERY_FILE [[${QRLABEL_JQUERY_FILE}]])
    set(QRLABEL_JQUERY_SHA256 ${QRLABEL_JQUERY_SHA256})
    include([[${CMAKE_SOURCE_DIR}/cmake/jquery_verify.cmake]])")
install(FILES ${QRLABEL_JQUERY_FILE} DESTINATION /var/lib/qrlabeld/static
        RENAME jquery-1.8.3.js PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
