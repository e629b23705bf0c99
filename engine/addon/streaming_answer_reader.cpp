#include "engine/addon/streaming_answer_reader.h"

#include "addon-common/view_bytes.h"

namespace tessaro::audio_engine::addon {

Napi::Value StreamingAnswerReader::read(const char* name) {
  const Napi::Value value = answer_.Get(name);
  afterRead_();
  return value;
}

std::string StreamingAnswerReader::stringOf(const char* name) { return read(name).ToString().Utf8Value(); }

std::optional<std::string> StreamingAnswerReader::textOf(const char* name) {
  const auto value = read(name);
  if (!value.IsString()) return std::nullopt;
  return value.As<Napi::String>().Utf8Value();
}

std::optional<double> StreamingAnswerReader::numberOf(const char* name) {
  const auto value = read(name);
  if (!value.IsNumber()) return std::nullopt;
  return value.As<Napi::Number>().DoubleValue();
}

bool StreamingAnswerReader::truthy(const char* name) { return read(name).ToBoolean().Value(); }

StreamingAnswerReader::Bytes StreamingAnswerReader::bytesOf(const char* name) {
  const auto value = read(name);
  if (value.IsArrayBuffer()) {
    auto buffer = value.As<Napi::ArrayBuffer>();
    // A detached buffer has no data.
    if (buffer.Data() == nullptr) return {};
    return {buffer.Data(), buffer.ByteLength()};
  }
  // A DataView is no typed array: it gives nothing. A view over a SharedArrayBuffer gives its bytes
  // too (node-addon-api's way through the view's buffer refuses one).
  if (value.IsTypedArray()) {
    const ::addon::ViewBytes view = ::addon::viewBytesOf(value);
    if (view.data == nullptr) return {};
    return {view.data, view.length};
  }
  return {};
}

}  // namespace tessaro::audio_engine::addon
