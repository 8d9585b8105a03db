# Run by cpack before it packs (CPACK_PROJECT_CONFIG_FILE of cmake/packaging.cmake): every
# time stamp in the package (its files', its directories' and its archives' own) is
# SOURCE_DATE_EPOCH, which the DEB generator reads; when the caller does not set it, the
# time of the commit the sources are at. So a package built again later, or from a clone
# elsewhere, carries the same times.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_QRLABEL_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set and ${CPACK_QRLABEL_SOURCE_DIR} is "
            "no git checkout to take the commit's time from: set it to the time, in seconds "
            "since 1970, that the package's files are to carry")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
