# Sanitized builds, each configured in a build folder of its own (never mixed into build/):
#   address  clang's AddressSanitizer and UndefinedBehaviorSanitizer, the whole tree and the libFuzzer
#            targets of fuzz/ (build-asan/): one sanitized tree serves the tests and the fuzz targets
#   thread   GCC's ThreadSanitizer, the whole tree (build-tsan/)
# scripts/configure-sanitized configures them (scripts/test --sanitize[=thread] and scripts/fuzz call it).
set(TSO_SANITIZE "" CACHE STRING "Sanitized build: empty, address or thread")
set_property(CACHE TSO_SANITIZE PROPERTY STRINGS "" address thread)

# Every finding stops the program, so that a test or a fuzz run fails on it.
set(tso_undefined_flags -fsanitize=undefined -fno-sanitize-recover=all)

# The address and thread builds are for tests and fuzz targets: optimised as the sanitizers advise (-O1)
# and with line tables alone (-g1), which is what their reports print, they compile in about half the time.
set(tso_test_build_flags -O1 -g1)

# GoogleTest programs' own sources in the address build: unoptimised, every check kept, and without the
# fuzzer's coverage hooks, which only code that fuzz targets link needs. What they exercise is the
# libraries' code, which stays at -O1; a test source compiled at -O1 with both sanitizers took nearly
# twice as long as at -O0.
set(tso_test_program_flags "")
if(TSO_SANITIZE STREQUAL "address")
  set(tso_test_program_flags -O0 -fno-sanitize=fuzzer-no-link)
endif()

if(TSO_SANITIZE STREQUAL "")
elseif(TSO_SANITIZE STREQUAL "address")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TSO_SANITIZE=address needs clang (scripts/configure-sanitized configures it)")
  endif()
  # No precompiled headers: clang writes the checkout's absolute paths into them, so each of the 657 sources
  # that used one missed the compiler cache in every other checkout.
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
  # The code carries libFuzzer's coverage hooks (without libFuzzer they call the sanitizer runtime's empty
  # defaults); each fuzz target links libFuzzer's main (fuzz/).
  add_compile_options(-fsanitize=fuzzer-no-link,address ${tso_undefined_flags} -fno-omit-frame-pointer
    ${tso_test_build_flags})
  # The runtime is shared, as GCC's is: node loads the add-ons with it preloaded, and every program and
  # add-on of the tree then uses that one copy.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
    OUTPUT_VARIABLE TSO_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(tso_asan_runtime_dir ${TSO_ASAN_RUNTIME} DIRECTORY)
  add_link_options(-fsanitize=address -fsanitize=undefined -shared-libasan "LINKER:-rpath,${tso_asan_runtime_dir}")
elseif(TSO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${tso_test_build_flags})
  add_link_options(-fsanitize=thread)
else()
  message(FATAL_ERROR "TSO_SANITIZE must be empty, address or thread, not '${TSO_SANITIZE}'")
endif()
