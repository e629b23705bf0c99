/*
 * Turns JavaScript arguments into native values that a worker can keep after the call returns.
 * Binary inputs are copied into vectors on the calling thread, and numbers fall back to a default
 * or are checked against a range.
 */
#include "decode-addon/js/js_input.h"

#include <cstring>
#include <span>

#include "addon-common/view_bytes.h"

std::vector<std::uint8_t> copyArrayBuffer(Napi::ArrayBuffer buffer) {
  const auto* data = static_cast<const std::uint8_t*>(buffer.Data());
  // Pointer arithmetic on a null pointer is avoided here, and an empty buffer gives an empty
  // vector.
  if (data == nullptr || buffer.ByteLength() == 0) return {};
  return std::vector<std::uint8_t>(data, data + buffer.ByteLength());
}

std::vector<std::uint8_t> copyBufferView(Napi::Value view) {
  const std::span<const std::uint8_t> bytes = addon::viewBytesOf(view).bytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<float> copyFloat32Array(Napi::Float32Array array) {
  const float* data = array.Data();
  if (data == nullptr || array.ElementLength() == 0) return {};
  return std::vector<float>(data, data + array.ElementLength());
}

std::int32_t optionalInt32(const Napi::CallbackInfo& info, std::size_t index, std::int32_t fallback) {
  // A value of another type counts as absent: the string "48000" gives the fallback, not 48000.
  if (info.Length() > index && info[index].IsNumber()) return info[index].As<Napi::Number>().Int32Value();
  return fallback;
}

std::int32_t sampleRateArgument(const Napi::CallbackInfo& info, std::size_t index) {
  const std::int32_t sampleRate = optionalInt32(info, index, 44100);
  // Both ends are allowed. NaN is a number whose int32 value is 0, so it is rejected here and does
  // not become 44100.
  if (sampleRate < 8000 || sampleRate > 384000) {
    throw Napi::RangeError::New(info.Env(), "sampleRate out of range (8000..384000)");
  }
  return sampleRate;
}

std::int64_t optionalInt64(const Napi::CallbackInfo& info, std::size_t index, std::int64_t fallback) {
  if (info.Length() > index && info[index].IsNumber()) return info[index].As<Napi::Number>().Int64Value();
  return fallback;
}

AudioInput audioInputOf(const Napi::Value& value, const char* typeError) {
  // Only a plain ArrayBuffer matches; a Buffer or typed array falls through to the TypeError.
  if (value.IsArrayBuffer()) return copyArrayBuffer(value.As<Napi::ArrayBuffer>());
  if (value.IsString()) return value.As<Napi::String>().Utf8Value();
  throw Napi::TypeError::New(value.Env(), typeError);
}
