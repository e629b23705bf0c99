#include "decode-addon/js/js_input.h"

#include <cstring>

HeldArrayBuffer::HeldArrayBuffer(Napi::ArrayBuffer buffer)
    : reference_(Napi::Persistent(buffer)),
      data_(static_cast<const std::uint8_t*>(buffer.Data())),
      length_(buffer.ByteLength()) {}

std::vector<std::uint8_t> HeldArrayBuffer::copy() const {
  if (data_ == nullptr || length_ == 0) return {};
  return std::vector<std::uint8_t>(data_, data_ + length_);
}

std::vector<std::uint8_t> copyArrayBuffer(Napi::ArrayBuffer buffer) {
  const auto* data = static_cast<const std::uint8_t*>(buffer.Data());
  if (data == nullptr || buffer.ByteLength() == 0) return {};
  return std::vector<std::uint8_t>(data, data + buffer.ByteLength());
}

std::vector<std::uint8_t> copyBufferView(Napi::Value view) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (view.IsTypedArray()) {
    Napi::TypedArray array = view.As<Napi::TypedArray>();
    length = array.ByteLength();
    if (length > 0) data = static_cast<const std::uint8_t*>(array.ArrayBuffer().Data()) + array.ByteOffset();
  } else if (view.IsDataView()) {
    Napi::DataView dataView = view.As<Napi::DataView>();
    length = dataView.ByteLength();
    if (length > 0) data = static_cast<const std::uint8_t*>(dataView.Data());
  }
  if (data == nullptr || length == 0) return {};
  return std::vector<std::uint8_t>(data, data + length);
}

std::int32_t optionalInt32(const Napi::CallbackInfo& info, std::size_t index, std::int32_t fallback) {
  if (info.Length() > index && info[index].IsNumber()) return info[index].As<Napi::Number>().Int32Value();
  return fallback;
}

std::int32_t sampleRateArgument(const Napi::CallbackInfo& info, std::size_t index) {
  const std::int32_t sampleRate = optionalInt32(info, index, 44100);
  if (sampleRate < 8000 || sampleRate > 384000) {
    throw Napi::RangeError::New(info.Env(), "sampleRate out of range (8000..384000)");
  }
  return sampleRate;
}

std::int64_t optionalInt64(const Napi::CallbackInfo& info, std::size_t index, std::int64_t fallback) {
  if (info.Length() > index && info[index].IsNumber()) return info[index].As<Napi::Number>().Int64Value();
  return fallback;
}

void DeferredInput::materialise() {
  std::vector<std::uint8_t> bytes = buffer.copy();
  if (!bytes.empty()) input = std::move(bytes);
}

DeferredInput deferredInputOf(const Napi::Value& value, const char* typeError) {
  DeferredInput input;
  if (value.IsArrayBuffer()) {
    input.buffer = HeldArrayBuffer(value.As<Napi::ArrayBuffer>());
  } else if (value.IsString()) {
    input.input = value.As<Napi::String>().Utf8Value();
  } else {
    throw Napi::TypeError::New(value.Env(), typeError);
  }
  return input;
}
