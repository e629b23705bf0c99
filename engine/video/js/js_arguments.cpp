#include "engine/video/js/js_arguments.h"

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video::js {
namespace {

double toDouble(const Napi::Value& value) {
  return value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : value.ToNumber().DoubleValue();
}

std::size_t elementBytes(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array: return 1;
    case napi_int16_array:
    case napi_uint16_array: return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array: return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array: return 8;
  }
  return 0;
}

}  // namespace

std::int64_t toInt64(const Napi::Value& value) { return core::saturatingCast<std::int64_t>(toDouble(value)); }

float toFloat(const Napi::Value& value) { return static_cast<float>(toDouble(value)); }

ByteView toByteView(const Napi::Value& value) {
  if (value.IsTypedArray()) {
    const auto array = value.As<Napi::TypedArray>();
    auto* start = static_cast<std::uint8_t*>(array.ArrayBuffer().Data());
    if (start == nullptr) return {};
    return {start + array.ByteOffset(), array.ElementLength() * elementBytes(array.TypedArrayType())};
  }
  if (value.IsDataView()) {
    const auto view = value.As<Napi::DataView>();
    return {view.Data(), view.ByteLength()};
  }
  if (value.IsArrayBuffer()) {
    auto buffer = value.As<Napi::ArrayBuffer>();
    return {buffer.Data(), buffer.ByteLength()};
  }
  return {};
}

FloatList toFloatList(const Napi::Value& value, std::vector<float>& scratch) {
  if (value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_float32_array) {
    const auto array = value.As<Napi::Float32Array>();
    return {array.Data(), array.ElementLength()};
  }
  if (!value.IsArray()) return {};
  // The length is read once: an element's getter may lengthen the array while it is converted.
  const auto array = value.As<Napi::Array>();
  const std::uint32_t length = array.Length();
  scratch.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) scratch[i] = toFloat(array.Get(i));
  return {scratch.data(), scratch.size()};
}

IntList toIntList(const Napi::Value& value, std::vector<std::int32_t>& scratch) {
  std::uint32_t length = 0;
  if (value.IsTypedArray()) {
    const auto array = value.As<Napi::TypedArray>();
    if (array.TypedArrayType() == napi_int32_array) {
      const auto ints = value.As<Napi::Int32Array>();
      return {ints.Data(), ints.ElementLength()};
    }
    length = static_cast<std::uint32_t>(array.ElementLength());
  } else if (value.IsArray()) {
    length = value.As<Napi::Array>().Length();
  } else {
    return {};
  }
  const auto object = value.As<Napi::Object>();
  scratch.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) scratch[i] = jsmath::toInt32(toDouble(object.Get(i)));
  return {scratch.data(), scratch.size()};
}

}  // namespace tessaro::audio_engine::video::js
