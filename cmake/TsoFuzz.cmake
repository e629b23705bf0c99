# libFuzzer targets, built only in the address build (TSO_SANITIZE=address, build-asan/). Each target
# lands in build-asan/fuzz/ under its own name and gets a line in build-asan/fuzz/targets.tsv
# (name, seed folder, dictionary), which scripts/fuzz reads.
set(TSO_FUZZ_BIN_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(TSO_FUZZ_MANIFEST ${TSO_FUZZ_BIN_DIR}/targets.tsv)
file(WRITE ${TSO_FUZZ_MANIFEST} "")
add_custom_target(tso_fuzz_targets)

# tso_add_fuzz_target(NAME name SOURCES ... [LIBS ...] SEEDS folder [DICT file])
# SEEDS and DICT are relative to the calling folder; the seed folder must exist.
function(tso_add_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;SEEDS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR NOT ARG_SEEDS)
    message(FATAL_ERROR "tso_add_fuzz_target needs NAME, SOURCES and SEEDS")
  endif()
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${ARG_NAME}: seed folder ${seeds} is missing")
  endif()
  set(dictionary "")
  if(ARG_DICT)
    set(dictionary ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
    if(NOT EXISTS ${dictionary})
      message(FATAL_ERROR "fuzz target ${ARG_NAME}: dictionary ${dictionary} is missing")
    endif()
  endif()

  set(target fuzz_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  tso_our_code(${target})
  tso_line_tables_only(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  # libFuzzer needs libstdc++ before the sanitizer runtime, which must come first when it is shared: the
  # targets, which load none of the tree's add-ons, take the runtime statically instead.
  target_link_options(${target} PRIVATE -fsanitize=fuzzer -static-libsan)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${TSO_FUZZ_BIN_DIR} BUILD_RPATH "${TSO_OUT_DIR}")
  add_dependencies(tso_fuzz_targets ${target})
  file(APPEND ${TSO_FUZZ_MANIFEST} "${ARG_NAME}\t${seeds}\t${dictionary}\n")
endfunction()
