/*
 * Decodes audio on a pool thread and resolves with an array of two Float32Arrays, one per channel.
 * Execute asks the derived class for a reader, over a file or over bytes in memory, and leaves the
 * samples in output, which OnOKSafe copies into JavaScript memory. Failures that Execute detects
 * go through SetError and reject the promise.
 */
#include "effects/js/base_audio_decoder.h"

#include <cstring>

#include <juce_events/juce_events.h>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/audio_input/bounded_audio_input.h"
#include "effects/js/lane_rate_decoding.h"

BaseAudioDecoder::BaseAudioDecoder(Napi::Env env, std::int64_t startSample, std::optional<std::int64_t> length)
    : FxrackSafeAsyncWorker(env), deferred(Napi::Promise::Deferred::New(env)), startSample(startSample), length(length) {
  formatManager.registerBasicFormats();
}

void BaseAudioDecoder::Execute() {
  if (juce::MessageManager::existsAndIsCurrentThread()) {
    SetError("Execute called from main thread");
    return;
  }
  // This virtual call belongs here and not in the base constructor, where the derived part with
  // its file or bytes does not exist yet.
  const std::unique_ptr<juce::AudioFormatReader> reader = createReader();
  if (reader == nullptr) {
    SetError("Failed to decode audiofile");
    return;
  }
  std::optional<juce::AudioBuffer<float>> decoded = tessaro::decodeAtLaneRate(*reader, startSample, length, sourceBytes());
  // An empty optional means the decode was refused for its size: the figures go to the log, while
  // the caller gets the same error as for an unreadable file.
  if (!decoded) {
    TSO_LOG(tessaro::LogLevel::Warn, "Refusing to decode more than " + juce::String(tessaro::kMaxDecodedSamples) +
                                         " samples per channel (" + reader->getFormatName() + ", " +
                                         juce::String(reader->lengthInSamples) + " samples at " +
                                         juce::String(reader->sampleRate) + " Hz)");
    SetError("Failed to decode audiofile");
    return;
  }
  output = std::move(*decoded);
}

void BaseAudioDecoder::OnOKSafe() {
  const Napi::Env env = Env();
  Napi::HandleScope scope(env);
  const int numSamples = output.getNumSamples();
  Napi::Array result = Napi::Array::New(env, 2);
  for (int channel = 0; channel < 2; ++channel) {
    // Each channel gets its own buffer, sized in bytes: 48000 samples take 48000 * 4 = 192000.
    Napi::ArrayBuffer storage = Napi::ArrayBuffer::New(env, std::size_t(numSamples) * sizeof(float));
    // memcpy must not be given a null pointer even for zero bytes, so an empty result skips the
    // copy.
    if (numSamples > 0) std::memcpy(storage.Data(), output.getReadPointer(channel), std::size_t(numSamples) * sizeof(float));
    result.Set(std::uint32_t(channel), Napi::Float32Array::New(env, std::size_t(numSamples), storage, 0));
  }
  deferred.Resolve(result);
}

void BaseAudioDecoder::OnErrorSafe(const Napi::Error& error) { deferred.Reject(error.Value()); }

AsyncAudioDecoderFromFile::AsyncAudioDecoderFromFile(Napi::Env env, const juce::File& file, std::int64_t startSample,
                                                     std::optional<std::int64_t> length)
    : BaseAudioDecoder(env, startSample, length), file(file) {}

std::unique_ptr<juce::AudioFormatReader> AsyncAudioDecoderFromFile::createReader() {
  return tessaro::createBoundedReader(formatManager, file);
}

AsyncAudioDecoderFromBuffer::AsyncAudioDecoderFromBuffer(Napi::Env env, const void* data, std::size_t size)
    : BaseAudioDecoder(env, 0, std::nullopt), bytes(data, size) {}

std::unique_ptr<juce::AudioFormatReader> AsyncAudioDecoderFromBuffer::createReader() {
  // Passing false makes the stream read bytes in place instead of copying it. This works because
  // bytes belongs to the worker and the reader lives only within Execute.
  return tessaro::createBoundedReader(formatManager, std::make_unique<juce::MemoryInputStream>(bytes, false));
}
