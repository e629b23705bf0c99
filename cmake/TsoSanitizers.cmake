# Sanitized builds, each configured in a build folder of its own (never mixed into build/):
#   address  GCC's AddressSanitizer and UndefinedBehaviorSanitizer, the whole tree (build-asan/)
#   thread   GCC's ThreadSanitizer, the whole tree (build-tsan/)
#   fuzzer   clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer; adds fuzz/
#            (build-fuzz/), where only the fuzz targets are built
# scripts/test --sanitize[=thread] and scripts/fuzz configure them.
set(TSO_SANITIZE "" CACHE STRING "Sanitized build: empty, address, thread or fuzzer")
set_property(CACHE TSO_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

# Every finding stops the program, so that a test or a fuzz run fails on it.
set(tso_undefined_flags -fsanitize=undefined -fno-sanitize-recover=all)

# The address and thread builds run tests only: optimised as the sanitizers advise (-O1) and with
# line tables alone (-g1), which is what their reports print, they compile in about half the time.
set(tso_test_build_flags -O1 -g1)

# GoogleTest programs' own sources in the address build: unoptimised, every check kept. What they exercise
# is the libraries' code, which stays at -O1; a test source compiled at -O1 with both sanitizers took
# nearly twice as long as at -O0.
set(tso_test_program_flags "")
if(TSO_SANITIZE STREQUAL "address")
  set(tso_test_program_flags -O0)
endif()

if(TSO_SANITIZE STREQUAL "")
elseif(TSO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address ${tso_undefined_flags} -fno-omit-frame-pointer ${tso_test_build_flags})
  add_link_options(-fsanitize=address -fsanitize=undefined)
elseif(TSO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${tso_test_build_flags})
  add_link_options(-fsanitize=thread)
elseif(TSO_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TSO_SANITIZE=fuzzer needs clang (scripts/fuzz configures it)")
  endif()
  # Our libraries carry the coverage hooks; each fuzz target links libFuzzer's main (fuzz/). Line
  # tables (-g1) are what a finding's backtrace prints.
  add_compile_options(-fsanitize=fuzzer-no-link,address ${tso_undefined_flags} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address -fsanitize=undefined)
else()
  message(FATAL_ERROR "TSO_SANITIZE must be empty, address, thread or fuzzer, not '${TSO_SANITIZE}'")
endif()
