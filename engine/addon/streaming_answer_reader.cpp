#include "engine/addon/streaming_answer_reader.h"

namespace tessaro::audio_engine::addon {

std::string StreamingAnswerReader::stringOf(const char* name) { return answer_.Get(name).ToString().Utf8Value(); }

std::optional<std::string> StreamingAnswerReader::textOf(const char* name) {
  const auto value = answer_.Get(name);
  if (!value.IsString()) return std::nullopt;
  return value.As<Napi::String>().Utf8Value();
}

std::optional<double> StreamingAnswerReader::numberOf(const char* name) {
  const auto value = answer_.Get(name);
  if (!value.IsNumber()) return std::nullopt;
  return value.As<Napi::Number>().DoubleValue();
}

bool StreamingAnswerReader::truthy(const char* name) { return answer_.Get(name).ToBoolean().Value(); }

StreamingAnswerReader::Bytes StreamingAnswerReader::bytesOf(const char* name) {
  const auto value = answer_.Get(name);
  if (value.IsArrayBuffer()) {
    auto buffer = value.As<Napi::ArrayBuffer>();
    // A detached buffer has no data.
    if (buffer.Data() == nullptr) return {};
    return {buffer.Data(), buffer.ByteLength()};
  }
  // A DataView is no typed array: it gives nothing.
  if (value.IsTypedArray()) {
    auto view = value.As<Napi::TypedArray>();
    auto buffer = view.ArrayBuffer();
    if (buffer.Data() == nullptr) return {};
    return {static_cast<const unsigned char*>(buffer.Data()) + view.ByteOffset(), view.ByteLength()};
  }
  return {};
}

}  // namespace tessaro::audio_engine::addon
