#pragma once
// How shmlink's functions read their arguments: counted and typed first, then converted the way
// JavaScript's own integer conversions do (handles and ids cut to 32 bits, offsets wrapped to
// unsigned 32 bits, sizes as signed 64 bits).
#include <cstdint>
#include <initializer_list>
#include <string>

#include <napi.h>

namespace tessaro::shmlink {

enum class Kind { number, string, float32Array, uint8Array };

inline bool isKind(const Napi::Value& value, Kind kind) {
  switch (kind) {
    case Kind::number:
      return value.IsNumber();
    case Kind::string:
      return value.IsString();
    case Kind::float32Array:
      return value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_float32_array;
    case Kind::uint8Array:
      return value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array;
  }
  return false;
}

// Throws TypeError `expected` unless the leading arguments are present and of the given kinds.
inline void requireArguments(const Napi::CallbackInfo& info, std::initializer_list<Kind> kinds, const char* expected) {
  std::size_t index = 0;
  for (Kind kind : kinds) {
    if (index >= info.Length() || !isKind(info[index], kind)) throw Napi::TypeError::New(info.Env(), expected);
    ++index;
  }
}

inline std::int32_t int32Argument(const Napi::CallbackInfo& info, std::size_t index) {
  return info[index].As<Napi::Number>().Int32Value();
}

inline std::uint32_t uint32Argument(const Napi::CallbackInfo& info, std::size_t index) {
  return info[index].As<Napi::Number>().Uint32Value();
}

inline std::int64_t int64Argument(const Napi::CallbackInfo& info, std::size_t index) {
  return info[index].As<Napi::Number>().Int64Value();
}

inline std::string stringArgument(const Napi::CallbackInfo& info, std::size_t index) {
  return info[index].As<Napi::String>().Utf8Value();
}

}  // namespace tessaro::shmlink
