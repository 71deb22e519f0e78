# TelvorDebianBuildFlags(TARGET): puts the flags of dpkg-buildflags on an INTERFACE target,
# with DEB_BUILD_MAINT_OPTIONS=hardening=+all before whatever the caller's environment says.
# Run from the source folder, so that its -ffile-prefix-map writes that folder as "." into
# the binaries and a build's output does not depend on where the tree was checked out.
include(CheckCXXCompilerFlag)

function(TelvorDebianBuildFlags target)
    set(options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
    # Two of what Debian's later releases add to hardening=+all: stack clash protection,
    # where the compiler has it, and _FORTIFY_SOURCE=3, which also checks the calls whose
    # buffer sizes are known only at run time. (Control-flow protection is left out: Debian
    # 12's C start files lack its mark, so no program linked here would have it.)
    check_cxx_compiler_flag(-fstack-clash-protection TELVOR_HAS_STACK_CLASH_PROTECTION)
    set(appends "DEB_CPPFLAGS_MAINT_APPEND=-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    if(TELVOR_HAS_STACK_CLASH_PROTECTION)
        list(APPEND appends "DEB_CXXFLAGS_MAINT_APPEND=-fstack-clash-protection")
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=${options}" ${appends}
                "${TELVOR_DPKG_BUILDFLAGS}" --get ${kind}
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
            OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags_${kind} UNIX_COMMAND "${text}")
    endforeach()
    # -O2 and -g belong to the build type (Debug stays unoptimised).
    list(FILTER flags_CXXFLAGS EXCLUDE REGEX "^-(O.*|g)$")
    # _FORTIFY_SOURCE needs optimisation and would only warn without it; under the
    # sanitizers it is left out, since AddressSanitizer checks those calls itself and the
    # fortified variants would pass by its checks.
    set(fortify "$<AND:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<NOT:$<BOOL:${TELVOR_SANITIZE}>>>")
    foreach(flag IN LISTS flags_CPPFLAGS)
        if(flag MATCHES "^-[DU]_FORTIFY_SOURCE")
            target_compile_options(${target} INTERFACE "$<${fortify}:${flag}>")
        else()
            target_compile_options(${target} INTERFACE "${flag}")
        endif()
    endforeach()
    # The build folder, too, may be anywhere: it is written as "./build" (GCC takes the
    # last map that fits a path), so that two builds of one commit give the same binaries.
    list(APPEND flags_CXXFLAGS "-ffile-prefix-map=${PROJECT_BINARY_DIR}=./build")
    target_compile_options(${target} INTERFACE ${flags_CXXFLAGS})
    target_link_options(${target} INTERFACE ${flags_LDFLAGS})
    list(JOIN flags_CPPFLAGS " " cpp)
    list(JOIN flags_CXXFLAGS " " cxx)
    list(JOIN flags_LDFLAGS " " ld)
    message(STATUS "Debian build flags: ${cpp} ${cxx}; linking: ${ld}")
endfunction()
