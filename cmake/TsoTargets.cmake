# Helpers for the recurring kinds of target. Deliverables land in TSO_OUT_DIR under their own names,
# with hidden visibility, an explicit export list and -Bsymbolic, so that two deliverables loaded
# into one process (fxrack and fxrack_c, each with JUCE) never interpose each other's symbols.

set(TSO_WARNINGS -Wall -Wextra)
set(TSO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(TSO_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)

# Writes a linker version script that exports exactly the given C symbols.
function(tso_export_list target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  list(JOIN ARGN ";\n    " symbols)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${symbols};\n  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,-Bsymbolic -Wl,--no-undefined-version)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

function(tso_our_code target)
  target_compile_options(${target} PRIVATE ${TSO_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# Test, benchmark and fuzz programs keep line tables only (-g1, after the build type's -g): what gtest,
# sanitizer and crash backtraces print. Full debug information made up about a quarter of their
# compile time; the libraries they test keep it.
function(tso_line_tables_only target)
  target_compile_options(${target} PRIVATE -g1)
endfunction()

# A static library of our own code; its headers are included from the repository root.
# tso_add_library(NAME name SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(tso_add_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TSO_WARNINGS})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# A Node-API add-on <NAME>.node: NAPI_VERSION=9, C++ exceptions, and only its registration entry,
# its Node-API version entry and the listed EXPORTS visible.
# TEST puts a test-only add-on in build/tests instead of the output folder.
# tso_add_addon(NAME name SOURCES ... [LIBS ...] [EXPORTS ...] [TEST])
function(tso_add_addon)
  cmake_parse_arguments(ARG "TEST" "NAME" "SOURCES;LIBS;EXPORTS" ${ARGN})
  set(output_dir ${TSO_OUT_DIR})
  set(run_path "$ORIGIN")
  if(ARG_TEST)
    set(output_dir ${TSO_TEST_DIR})
    set(run_path ${TSO_OUT_DIR})
  endif()
  set(target addon_${ARG_NAME})
  string(MAKE_C_IDENTIFIER ${target} target)
  add_library(${target} MODULE ${ARG_SOURCES})
  tso_our_code(${target})
  target_link_libraries(${target} PRIVATE tso_addon_common tso_node_api ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME} PREFIX "" SUFFIX ".node"
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    BUILD_RPATH "${run_path}" INSTALL_RPATH "$ORIGIN")
  # Node-API symbols are resolved from the loading process at run time.
  target_link_options(${target} PRIVATE -Wl,--allow-shlib-undefined)
  tso_export_list(${target} napi_register_module_v1 node_api_module_get_api_version_v1 ${ARG_EXPORTS})
  set(TSO_LAST_TARGET ${target} PARENT_SCOPE)
endfunction()

# A program of the system, named exactly as the deliverable (spaces included).
# tso_add_program(NAME "Program Name" TARGET target SOURCES ... [LIBS ...])
function(tso_add_program)
  cmake_parse_arguments(ARG "" "NAME;TARGET" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_TARGET} ${ARG_SOURCES})
  tso_our_code(${ARG_TARGET})
  target_link_libraries(${ARG_TARGET} PRIVATE ${ARG_LIBS})
  set_target_properties(${ARG_TARGET} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${TSO_OUT_DIR}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
endfunction()

# A shared library deliverable lib<NAME>.so with a fixed export list.
# tso_add_shared_library(NAME name SOURCES ... EXPORTS ... [LIBS ...])
function(tso_add_shared_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;EXPORTS" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  tso_our_code(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  set_target_properties(${ARG_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TSO_OUT_DIR}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_link_options(${ARG_NAME} PRIVATE -Wl,--no-undefined)
  tso_export_list(${ARG_NAME} ${ARG_EXPORTS})
endfunction()

# Every GoogleTest program reuses one precompiled header of GoogleTest and nlohmann's json, built once per
# GCC tree (the address build uses none, see TsoSanitizers.cmake): parsing them took one to two seconds of
# each test source's compile. The header's own target has the test programs' flags (position-independent
# executable code, line tables) and only the definitions that every test program has, since the compiler
# refuses a precompiled header made with a definition that its user lacks. A C source too, for the few
# test programs that hold one (their header holds a standard C header only).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tso_test_headers.cpp CONTENT "")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tso_test_headers.c CONTENT "")
add_library(tso_test_headers OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_BINARY_DIR}/tso_test_headers.cpp ${CMAKE_BINARY_DIR}/tso_test_headers.c)
set_target_properties(tso_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(tso_test_headers PRIVATE -fPIE)
tso_line_tables_only(tso_test_headers)
target_compile_options(tso_test_headers PRIVATE ${tso_test_program_flags})
target_link_libraries(tso_test_headers PRIVATE GTest::gtest)
target_precompile_headers(tso_test_headers PRIVATE
  "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" "$<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>"
  "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
# JUCE's test programs (those that link the JUCE test environment) reuse one that also holds the JUCE modules
# which the effects headers bring into their sources, made with JUCE's definitions (which those programs have).
# Test programs that only get JUCE's definitions from a library but whose sources mostly include no JUCE (the
# effects modules' tests) took half as long again with it, so they keep the plain one.
if(TARGET tso_juce)
  add_library(tso_juce_test_headers OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tso_test_headers.cpp)
  set_target_properties(tso_juce_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(tso_juce_test_headers PRIVATE -fPIE)
  tso_line_tables_only(tso_juce_test_headers)
  target_compile_options(tso_juce_test_headers PRIVATE ${tso_test_program_flags})
  target_link_libraries(tso_juce_test_headers PRIVATE tso_juce GTest::gtest)
  target_precompile_headers(tso_juce_test_headers PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>
    <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_audio_basics/juce_audio_basics.h>
    <juce_audio_processors/juce_audio_processors.h> <juce_dsp/juce_dsp.h>)
endif()

# A GoogleTest program in build/tests.
function(tso_gtest_program name sources libs)
  add_executable(${name} ${sources})
  tso_our_code(${name})
  tso_line_tables_only(${name})
  target_compile_options(${name} PRIVATE ${tso_test_program_flags})
  set(libs_list ${libs})
  if(TARGET tso_juce_test_headers AND tso_juce_test_environment IN_LIST libs_list)
    target_precompile_headers(${name} REUSE_FROM tso_juce_test_headers)
  else()
    target_precompile_headers(${name} REUSE_FROM tso_test_headers)
  endif()
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TSO_TEST_DIR}
    BUILD_RPATH "${TSO_OUT_DIR}")
endfunction()

# A GoogleTest suite registered with CTest, one CTest test per test case so that ctest -j spreads them.
# The discovered tests get their environment and labels from a file that CTest reads after the
# discovery's: gtest_discover_tests's own PROPERTIES split list values into separate words, so that
# only the first variable reached the tests and the labels were lost. The tests that
# scripts/slow-gtests.txt names get its seconds as their cost: ctest -j starts the costliest tests
# first, and a build folder that has not run its tests yet knows no costs of its own. A parameterised
# case is named by its suite's name generator alone (NO_PRETTY_VALUES): CMake would otherwise append
# GoogleTest's print of the parameter, which for a struct is its raw bytes and for a pointer an address
# that changes with every build, so that the name could be neither listed above nor matched by ctest -R.
# tso_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...])
function(tso_add_gtest)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  tso_gtest_program(${ARG_NAME} "${ARG_SOURCES}" "${ARG_LIBS}")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST TEST_LIST ${ARG_NAME}_TESTS NO_PRETTY_VALUES)
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_properties.cmake)
  file(CONFIGURE OUTPUT ${properties} @ONLY CONTENT [[
if(@ARG_NAME@_TESTS)
  set_tests_properties(${@ARG_NAME@_TESTS} PROPERTIES
    ENVIRONMENT "TSO_OUT_DIR=@TSO_OUT_DIR@;TSO_SOURCE_DIR=@CMAKE_SOURCE_DIR@;TSO_TEST_DIR=@TSO_TEST_DIR@"
    LABELS "@ARG_LABELS@")
  file(STRINGS "@CMAKE_SOURCE_DIR@/scripts/slow-gtests.txt" tso_slow_tests REGEX "^[0-9]")
  foreach(tso_slow_test IN LISTS tso_slow_tests)
    string(REGEX MATCH "^([0-9]+) (.+)$" tso_slow_test "${tso_slow_test}")
    list(FIND @ARG_NAME@_TESTS "${CMAKE_MATCH_2}" tso_slow_test_index)
    if(tso_slow_test_index GREATER -1)
      set_tests_properties("${CMAKE_MATCH_2}" PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()
]])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()

# A GoogleTest suite that needs an X display (plug-in editor windows). The whole program is one CTest
# test run under its own virtual display (xvfb-run -a, which needs xauth); RESOURCE_LOCK xvfb keeps
# ctest -j from starting two at once, since two xvfb-run -a starting together can pick the same display.
# The program carries testing/display/virtual_display.cpp, which readies the bare server for JUCE.
# tso_add_display_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...])
function(tso_add_display_gtest)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_program(TSO_XVFB_RUN xvfb-run REQUIRED)
  tso_gtest_program(${ARG_NAME} "${ARG_SOURCES};${CMAKE_SOURCE_DIR}/testing/display/virtual_display.cpp"
    "${ARG_LIBS};${CMAKE_DL_LIBS}")
  add_test(NAME ${ARG_NAME}
    COMMAND ${TSO_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp" $<TARGET_FILE:${ARG_NAME}>)
  set_tests_properties(${ARG_NAME} PROPERTIES
    RESOURCE_LOCK xvfb
    ENVIRONMENT "TSO_OUT_DIR=${TSO_OUT_DIR};TSO_SOURCE_DIR=${CMAKE_SOURCE_DIR};TSO_TEST_DIR=${TSO_TEST_DIR}"
    LABELS "display;${ARG_LABELS}")
endfunction()

# A Google Benchmark program in build/bench; scripts/bench runs them, scripts/test only builds them.
# tso_add_benchmark(NAME name SOURCES ... [LIBS ...])
function(tso_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  tso_our_code(${ARG_NAME})
  tso_line_tables_only(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TSO_BENCH_DIR}
    BUILD_RPATH "${TSO_OUT_DIR}")
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt (testing/ and bench/ hold one per area),
# except those listed (relative to the repository root) in TSO_SKIP_FOLDERS.
set(TSO_SKIP_FOLDERS "" CACHE STRING "Sub-folders to leave out of a small build, e.g. engine/model")
function(tso_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    if(folder IN_LIST TSO_SKIP_FOLDERS)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
