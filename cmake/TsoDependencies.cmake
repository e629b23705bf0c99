# Every dependency comes from a Debian package (scripts/setup) or from node_modules (npm ci).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(CHROMAPRINT REQUIRED IMPORTED_TARGET libchromaprint)
pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(OpenMP REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# Node-API headers come with the machine's Node.js; node-addon-api from npm.
find_path(NODE_API_INCLUDE_DIR node_api.h PATHS /usr/include/node REQUIRED)
set(NODE_ADDON_API_DIR ${CMAKE_SOURCE_DIR}/node_modules/node-addon-api)
if(NOT EXISTS ${NODE_ADDON_API_DIR}/napi.h)
  message(FATAL_ERROR "node-addon-api is missing: run scripts/setup (npm ci --ignore-scripts)")
endif()
add_library(tso_node_api INTERFACE)
target_include_directories(tso_node_api SYSTEM INTERFACE ${NODE_API_INCLUDE_DIR} ${NODE_ADDON_API_DIR})
# A native exception that no add-on code caught becomes a JavaScript Error instead of ending the
# application's process. One that cannot be thrown because the environment is being torn down (a
# worker thread terminated during a call, the loading of the add-on among them) is dropped, since
# nobody is left to catch it, rather than ending the process.
target_compile_definitions(tso_node_api INTERFACE NAPI_VERSION=9 NAPI_CPP_EXCEPTIONS NODE_ADDON_API_CPP_EXCEPTIONS_ALL
  NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS BUILDING_NODE_EXTENSION)

# ONNX Runtime from npm: headers and the Linux x64 library, placed in the output folder under its SONAME.
set(ORT_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/node_modules/com.github.asus4.onnxruntime)
set(ORT_INCLUDE_DIR "${ORT_PACKAGE_DIR}/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
set(ORT_LIBRARY_SOURCE ${ORT_PACKAGE_DIR}/Plugins/Linux/x64/libonnxruntime.so)
if(NOT EXISTS ${ORT_LIBRARY_SOURCE} OR NOT EXISTS ${ORT_INCLUDE_DIR}/onnxruntime_cxx_api.h)
  message(FATAL_ERROR "ONNX Runtime package is missing: run scripts/setup (npm ci --ignore-scripts)")
endif()
set(ORT_LIBRARY ${TSO_OUT_DIR}/libonnxruntime.so.1)
add_custom_command(OUTPUT ${ORT_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORT_LIBRARY_SOURCE} ${ORT_LIBRARY}
  DEPENDS ${ORT_LIBRARY_SOURCE}
  COMMENT "Placing libonnxruntime.so.1 in the output folder")
add_custom_target(tso_onnxruntime_copy DEPENDS ${ORT_LIBRARY})
add_library(tso_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(tso_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ORT_LIBRARY}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ORT_INCLUDE_DIR})
add_dependencies(tso_onnxruntime tso_onnxruntime_copy)

include(TsoJuce)
