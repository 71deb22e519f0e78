# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).

# Reproducible packages: CPack writes SOURCE_DATE_EPOCH as every time in them. Unless the
# caller sets it, it is the time of the last commit, so that two builds of one commit give
# the same bytes; in a tree without its history, the release day.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_TELVOR_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
        set(epoch "${CPACK_TELVOR_RELEASE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# Each package's description starts with its own summary line; CPack would put the
# project's summary before it unless that summary is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
