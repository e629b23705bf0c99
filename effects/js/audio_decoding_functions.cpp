/*
 * Checks the arguments of the audio functions offered to JavaScript, then queues a worker and
 * returns its promise at once. Wrong arguments throw straight to the caller, while failures inside
 * a worker reach it through the promise. Each entry point runs checkArguments first, because the
 * later conversions with As rely on the types it has checked.
 */
#include "effects/js/audio_decoding_functions.h"

#include <initializer_list>
#include <utility>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/js/async_audio_file_info.h"
#include "effects/js/base_audio_decoder.h"
#include "effects/js/js_text.h"
#include "effects/js/napi_argument_log.h"

namespace tessaro::fxjs {
namespace {

// Index and Length are both plain numbers to matches; they are kept apart so that the error text
// can say which one was expected.
enum class Kind { Path, Bytes, Index, Length };

bool matches(const Napi::Value& value, Kind kind) {
  switch (kind) {
    case Kind::Path: return value.IsString();
    case Kind::Bytes: return value.IsArrayBuffer();
    case Kind::Index:
    case Kind::Length: return value.IsNumber();
  }
  return false;
}

const char* typeName(Kind kind) {
  switch (kind) {
    case Kind::Path: return "String (Path)";
    case Kind::Bytes: return "Buffer (ArrayBuffer)";
    case Kind::Index: return "Number (Index)";
    case Kind::Length: return "Number (Length)";
  }
  return "";
}

// Logs the call, then throws the count or the first type mismatch.
void checkArguments(const Napi::CallbackInfo& info, const char* name, std::initializer_list<Kind> kinds) {
  verboseLogNapiArgs(info, name);
  // Only too few arguments are refused; extra ones are not type-checked.
  if (info.Length() < kinds.size())
    throwArgumentError(info, "Wrong number of arguments, expected " + juce::String(int(kinds.size())));
  std::size_t index = 0;
  // The first mismatch ends the check by throwing. For decodeAudio("a.wav", "0", 10), index 0
  // passes, but index 1 is a string where Index is wanted, so the error names argument index 1 and
  // "Number (Index)".
  for (const Kind kind : kinds) {
    if (!matches(info[index], kind))
      throwArgumentError(info, "Wrong argument type received for argument index " + juce::String(int(index)) +
                                   ", expected type " + typeName(kind));
    ++index;
  }
}

// A path that does not resolve raises no error here: it becomes a file that cannot be found, so
// getAudioFileInfo resolves with supported false.
juce::File pathArgument(const Napi::CallbackInfo& info, const char* function) {
  return tessaro::pathFileOrMissing(tessaro::jsText(info[0].As<Napi::String>()), function);
}

template <typename Worker>
Napi::Value queue(Worker* worker) {
  // The promise is taken first, so the worker is not touched again once it is queued.
  const Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

}  // namespace

Napi::Value getAudioFileInfo(const Napi::CallbackInfo& info) {
  checkArguments(info, "getAudioFileInfo", {Kind::Path});
  return queue(new AsyncAudioFileInfo(info.Env(), pathArgument(info, "getAudioFileInfo")));
}

Napi::Value decodeFullAudio(const Napi::CallbackInfo& info) {
  checkArguments(info, "decodeFullAudio", {Kind::Path});
  return queue(new AsyncAudioDecoderFromFile(info.Env(), pathArgument(info, "decodeFullAudio"), 0, std::nullopt));
}

Napi::Value decodeFullAudioBuffer(const Napi::CallbackInfo& info) {
  checkArguments(info, "decodeFullAudioBuffer", {Kind::Bytes});
  Napi::ArrayBuffer bytes = info[0].As<Napi::ArrayBuffer>();
  return queue(new AsyncAudioDecoderFromBuffer(info.Env(), bytes.Data(), bytes.ByteLength()));
}

Napi::Value decodeAudio(const Napi::CallbackInfo& info) {
  checkArguments(info, "decodeAudio", {Kind::Path, Kind::Index, Kind::Length});
  const std::int32_t sampleIndex = info[1].As<Napi::Number>().Int32Value();
  const std::int32_t lengthInSamples = info[2].As<Napi::Number>().Int32Value();
  // Int32Value has already dropped any fraction, so -0.5 arrives as 0 and passes, while -1 throws
  // before a worker is made. Zero is accepted for both values.
  if (sampleIndex < 0 || lengthInSamples < 0) {
    infoLogNapiArgs(info);
    TSO_LOG(LogLevel::Error, "sampleIndex and lengthInSamples must be positive");
    throw Napi::Error::New(info.Env(), "sampleIndex and lengthInSamples must be positive");
  }
  return queue(new AsyncAudioDecoderFromFile(info.Env(), pathArgument(info, "decodeAudio"), sampleIndex,
                                             lengthInSamples));
}

}  // namespace tessaro::fxjs
