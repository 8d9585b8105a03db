# Stops configuring or the package build unless QRLABEL_JQUERY_FILE holds exactly the bytes
# of QRLABEL_JQUERY_SHA256. Included by cmake/jquery.cmake and by its install rules.
if(NOT EXISTS "${QRLABEL_JQUERY_FILE}")
    message(FATAL_ERROR "${QRLABEL_JQUERY_FILE} is missing: the package ships it")
endif()
file(SHA256 "${QRLABEL_JQUERY_FILE}" digest)
if(NOT digest STREQUAL QRLABEL_JQUERY_SHA256)
    message(FATAL_ERROR "${QRLABEL_JQUERY_FILE} has SHA-256 ${digest}, "
                        "not the pinned ${QRLABEL_JQUERY_SHA256} of jQuery 1.8.3")
endif()
