# JUCE modules compiled once into one position-independent static library with one set of module
# options; every JUCE-using deliverable links it (JUCE's own module targets would recompile the
# modules for each target). Built only when something links it.
set(TSO_JUCE_MODULES_DIR /usr/share/juce/modules)
if(NOT EXISTS ${TSO_JUCE_MODULES_DIR}/juce_core/juce_core.h)
  message(FATAL_ERROR "JUCE modules are missing: run scripts/setup (juce-modules-source)")
endif()

set(TSO_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_devices juce_audio_processors juce_audio_utils juce_dsp
  juce_graphics juce_gui_basics juce_gui_extra)

# Debian's JUCE uses the system codecs and image libraries (the latter come with juce-modules-source).
pkg_check_modules(JUCE_SYSTEM REQUIRED IMPORTED_TARGET alsa freetype2 flac vorbisfile vorbisenc vorbis ogg libpng libjpeg zlib)

set(tso_juce_sources "")
set(tso_juce_definitions
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_DARK_SPLASH_SCREEN=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_AU=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
  $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
  $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
foreach(module IN LISTS TSO_JUCE_MODULES)
  file(GLOB module_sources ${TSO_JUCE_MODULES_DIR}/${module}/${module}*.cpp)
  list(APPEND tso_juce_sources ${module_sources})
  list(APPEND tso_juce_definitions JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(tso_juce STATIC EXCLUDE_FROM_ALL ${tso_juce_sources})
target_include_directories(tso_juce SYSTEM PUBLIC ${TSO_JUCE_MODULES_DIR}
  ${TSO_JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
target_compile_definitions(tso_juce PUBLIC ${tso_juce_definitions})
target_compile_options(tso_juce PRIVATE -w)
# In the address build JUCE goes without the sanitizers and debug information: the checks are for our code,
# which stays instrumented on its side of every call (uninstrumented code is fine in a process under
# AddressSanitizer), and instrumented, JUCE's modules were the largest units of that tree and a large plug-in
# state took seconds to pass through them. It keeps the fuzzer's edge counters, so that the fuzz targets that
# read through JUCE are still led by its branches, but not the hooks on each comparison, which cost the most.
# TSO_FUZZ_INSTRUMENT_JUCE (scripts/fuzz --juce, a periodic job rather than CI) keeps the sanitizers in JUCE too:
# a fault inside JUCE (a copy of a text that writes past its end) then stops a fuzz run where it happens, within
# thousands of runs instead of the millions it takes to show up as damage elsewhere.
option(TSO_FUZZ_INSTRUMENT_JUCE "Address build: JUCE with the sanitizers, for fuzz runs that look inside it" OFF)
if(TSO_SANITIZE STREQUAL "address" AND TSO_FUZZ_INSTRUMENT_JUCE)
  target_compile_options(tso_juce PRIVATE -fno-sanitize-coverage=trace-cmp -gline-tables-only)
elseif(TSO_SANITIZE STREQUAL "address")
  target_compile_options(tso_juce PRIVATE -fno-sanitize=address,undefined -fno-sanitize-coverage=trace-cmp -g0)
endif()
target_link_libraries(tso_juce PUBLIC PkgConfig::JUCE_SYSTEM Threads::Threads ${CMAKE_DL_LIBS} rt)

# One precompiled header of the JUCE modules that the effects libraries include, built once per GCC tree and
# reused by the libraries whose sources (all or nearly all) include JUCE: parsing JUCE's headers took a
# third to a half of each such source's compile. Its own target has those libraries' flags (position-
# independent, full debug information) and JUCE's definitions only, since the compiler refuses a precompiled
# header made with a definition that its user lacks.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tso_juce_headers.cpp CONTENT "")
add_library(tso_juce_headers OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tso_juce_headers.cpp)
target_link_libraries(tso_juce_headers PRIVATE tso_juce)
target_precompile_headers(tso_juce_headers PRIVATE <juce_core/juce_core.h> <juce_events/juce_events.h>
  <juce_audio_basics/juce_audio_basics.h> <juce_audio_processors/juce_audio_processors.h> <juce_dsp/juce_dsp.h>)

# tso_use_juce_headers(target...): the targets (those that exist in this build) reuse JUCE's precompiled header.
function(tso_use_juce_headers)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM tso_juce_headers)
    endif()
  endforeach()
endfunction()
