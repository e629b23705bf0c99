#pragma once
// The readers of a promise worker's JavaScript arguments: each writes its log line; a required
// argument that is missing or of the wrong type raises a TypeError (left pending) and records the
// same text as the worker's error, then gives the default.
#include <napi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "beatport-addon/bridge/bridge_log.h"

namespace bridge {

// A folder path given by JavaScript, whole: a NUL inside would cut the path short where the file
// system reads it, so it is refused with a TypeError.
std::string folderPathValue(Napi::Env env, const Napi::Value& value);

class ArgumentReader {
 public:
  using ErrorSink = std::function<void(const std::string&)>;

  ArgumentReader(Napi::Env env, std::vector<Napi::Value> arguments, BridgeLog& log, ErrorSink setError);

  std::int32_t int32(std::size_t index);
  std::int32_t int32(std::size_t index, std::int32_t fallback);
  std::int64_t int64(std::size_t index);
  std::int64_t int64(std::size_t index, std::int64_t fallback);
  bool boolean(std::size_t index, bool fallback);
  std::string string(std::size_t index);
  std::string string(std::size_t index, const std::string& fallback);
  // Throws Napi::TypeError "Array elements must be numbers" for an element that is no number.
  std::vector<std::int64_t> int64Array(std::size_t index);
  std::vector<std::int64_t> int64Array(std::size_t index, const std::vector<std::int64_t>& fallback);

  // The string-valued enumerable properties of an object or function argument; nothing otherwise.
  std::map<std::string, std::string> stringProperties(std::size_t index);

 private:
  bool present(std::size_t index) const { return index < arguments_.size(); }
  void logValue(std::size_t index, const std::string& value, bool isDefault);
  void missing(std::size_t index, const char* ending);

  Napi::Env env_;
  std::vector<Napi::Value> arguments_;
  BridgeLog& log_;
  ErrorSink setError_;
};

}  // namespace bridge
