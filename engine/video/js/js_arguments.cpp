#include "engine/video/js/js_arguments.h"

#include "addon-common/view_bytes.h"
#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video::js {
namespace {

double toDouble(const Napi::Value& value) {
  return value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : value.ToNumber().DoubleValue();
}

}  // namespace

std::int64_t toInt64(const Napi::Value& value) { return core::saturatingCast<std::int64_t>(toDouble(value)); }

float toFloat(const Napi::Value& value) { return static_cast<float>(toDouble(value)); }

ByteView toByteView(const Napi::Value& value) {
  // A view over a SharedArrayBuffer is taken in place as any other: GL copies an upload before the
  // call returns, and a readback writes into the view.
  if (value.IsTypedArray() || value.IsDataView()) {
    const addon::ViewBytes view = addon::viewBytesOf(value);
    return {view.data, view.length};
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
