#pragma once
// How VideoGl's methods read their arguments: integers (NaN as 0, truncated, saturated to 64 bits;
// GL takes the low 32 bits unless the parameter is a size or offset), floats, booleans, strings and
// byte views (any TypedArray, a DataView or an ArrayBuffer; anything else gives no data).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>

namespace tessaro::audio_engine::video::js {

std::int64_t toInt64(const Napi::Value& value);
inline std::uint32_t toLow32(const Napi::Value& value) { return static_cast<std::uint32_t>(toInt64(value)); }
inline std::int32_t toInt32(const Napi::Value& value) { return static_cast<std::int32_t>(toLow32(value)); }
float toFloat(const Napi::Value& value);
inline bool toBool(const Napi::Value& value) { return value.ToBoolean().Value(); }
inline std::string toText(const Napi::Value& value) { return value.ToString().Utf8Value(); }

struct ByteView {
  void* data = nullptr;
  std::size_t bytes = 0;
};
ByteView toByteView(const Napi::Value& value);

// A Float32Array in place, a plain Array converted into scratch; anything else gives no data.
// The data, and a byte view's, holds only until JavaScript runs again (a valueOf may detach or
// resize an array's buffer): a method converts its other arguments first.
struct FloatList {
  const float* data = nullptr;
  std::size_t count = 0;
};
FloatList toFloatList(const Napi::Value& value, std::vector<float>& scratch);

// An Int32Array in place, an Array or another TypedArray converted into scratch (non-finite
// elements as 0, others truncated and wrapped to 32 bits); anything else gives no data.
struct IntList {
  const std::int32_t* data = nullptr;
  std::size_t count = 0;
};
IntList toIntList(const Napi::Value& value, std::vector<std::int32_t>& scratch);

}  // namespace tessaro::audio_engine::video::js
