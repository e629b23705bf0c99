/*
 * Reads the format details of one audio file on a pool thread and hands them to JavaScript through
 * a promise. Execute fills plain members and touches no JavaScript values; OnOKSafe then builds
 * the result object from them. A missing or unreadable file is an ordinary result with supported
 * false and a reason, so it does not reject the promise.
 */
#include "effects/js/async_audio_file_info.h"

#include <memory>

#include "effects/foundation/audio_input/bounded_audio_input.h"

AsyncAudioFileInfo::AsyncAudioFileInfo(Napi::Env env, const juce::File& file)
    : FxrackSafeAsyncWorker(env), deferred(Napi::Promise::Deferred::New(env)), file(file) {
  formatManager.registerBasicFormats();
}

void AsyncAudioFileInfo::Execute() {
  if (!file.exists()) {
    supported = false;
    reason = "File does not exist.";
    return;
  }
  const std::unique_ptr<juce::AudioFormatReader> reader = tessaro::createBoundedReader(formatManager, file);
  if (reader == nullptr) {
    supported = false;
    reason = "Unsupported codec or invalid audio file.";
    return;
  }
  codec = reader->getFormatName();
  numChannels = int(reader->numChannels);
  totalNumSamples = reader->lengthInSamples;
  sampleRate = reader->sampleRate;
  bitsPerSample = int(reader->bitsPerSample);
}

void AsyncAudioFileInfo::OnOKSafe() {
  const Napi::Env env = Env();
  Napi::HandleScope scope(env);
  Napi::Object result = Napi::Object::New(env);
  result.Set("supported", Napi::Boolean::New(env, supported));
  // Callers must look at supported first: the format fields exist only when it is true, reason
  // only when it is false.
  if (supported) {
    result.Set("codec", Napi::String::New(env, codec.toStdString()));
    result.Set("numChannels", Napi::Number::New(env, numChannels));
    // JavaScript numbers are doubles, so the 64-bit count stays exact up to 2 to the power 53.
    result.Set("totalNumSamples", Napi::Number::New(env, double(totalNumSamples)));
    result.Set("sampleRate", Napi::Number::New(env, sampleRate));
    result.Set("bitsPerSample", Napi::Number::New(env, bitsPerSample));
  } else {
    result.Set("reason", Napi::String::New(env, reason.toStdString()));
  }
  deferred.Resolve(result);
}

void AsyncAudioFileInfo::OnErrorSafe(const Napi::Error& error) { deferred.Reject(error.Value()); }
