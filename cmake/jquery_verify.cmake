# Makes sure QRLABEL_JQUERY_FILE is there (installing the locked node modules of
# QRLABEL_JQUERY_NODE_PROJECT when it is not) and holds exactly the bytes of
# QRLABEL_JQUERY_SHA256; stops the package build otherwise. Included by the install rules of cmake/jquery.cmake.
if(NOT EXISTS "${QRLABEL_JQUERY_FILE}")
    set(project "${QRLABEL_JQUERY_NODE_PROJECT}")
    find_program(npm npm)
    if(NOT npm)
        message(FATAL_ERROR "${QRLABEL_JQUERY_FILE} is missing and npm is not installed")
    endif()
    message(STATUS "Installing the locked node modules of ${project} for jQuery")
    # Exactly the versions of package-lock.json; no package scripts are run.
    execute_process(COMMAND ${npm} ci --ignore-scripts --no-audit --no-fund
                    WORKING_DIRECTORY "${project}" RESULT_VARIABLE failed)
    if(failed OR NOT EXISTS "${QRLABEL_JQUERY_FILE}")
        message(FATAL_ERROR "npm ci in ${project} did not give ${QRLABEL_JQUERY_FILE}")
    endif()
endif()
file(SHA256 "${QRLABEL_JQUERY_FILE}" digest)
if(NOT digest STREQUAL QRLABEL_JQUERY_SHA256)
    message(FATAL_ERROR "${QRLABEL_JQUERY_FILE} has SHA-256 ${digest}, "
                        "not the pinned ${QRLABEL_JQUERY_SHA256} of jQuery 1.8.3")
endif()
