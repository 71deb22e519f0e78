# The packages' tests, one step of test-package.sh each; package_build makes the packages
# from the build tree, which the others look at. The steps labelled "mirror" fetch Debian
# packages from apt's own sources, so scripts/test runs them outside the loopback-only
# namespace; anywhere the mirror cannot be reached they say so and are skipped.
set(package_dir "${CMAKE_CURRENT_BINARY_DIR}/package-test")
set(package_script "${CMAKE_CURRENT_SOURCE_DIR}/test-package.sh")
set(cpack_arguments "${CMAKE_CPACK_COMMAND}" "${CMAKE_BINARY_DIR}/CPackConfig.cmake")

add_test(NAME package_build COMMAND "${package_script}" build ${cpack_arguments} "${package_dir}")
set_tests_properties(package_build PROPERTIES TIMEOUT 180 FIXTURES_SETUP telvor_debs)

foreach(step contents lintian validate window window_untranslated)
    add_test(NAME package_${step}
        COMMAND "${package_script}" ${step} "${package_dir}" ${TELVOR_PACKAGE_VERSION})
    set_tests_properties(package_${step} PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED telvor_debs)
endforeach()
# A sanitizer build leaves _FORTIFY_SOURCE out (cmake/DebianBuildFlags.cmake): there the
# step says so and is skipped.
add_test(NAME package_hardening
    COMMAND "${package_script}" hardening "${package_dir}" "$<BOOL:${TELVOR_SANITIZE}>")
set_tests_properties(package_hardening PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED telvor_debs
    SKIP_RETURN_CODE 77)

# Makes the packages again from the same tree an hour later (by the clock faketime shows
# cpack), which must give the same bytes.
add_test(NAME package_reproducible
    COMMAND "${package_script}" reproducible ${cpack_arguments} "${package_dir}")
set_tests_properties(package_reproducible PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED telvor_debs)

foreach(step clean_root nspawn)
    add_test(NAME package_${step} COMMAND "${package_script}" ${step} "${package_dir}")
    set_tests_properties(package_${step} PROPERTIES TIMEOUT 420 FIXTURES_REQUIRED telvor_debs
        SKIP_RETURN_CODE 77 LABELS mirror)
endforeach()
