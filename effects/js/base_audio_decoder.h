#pragma once
// The decoding workers: a file (or a copy of its bytes) decoded on a pool thread into two channels
// at 44100 Hz, resolved as two Float32Arrays.
#include <cstdint>
#include <memory>
#include <optional>

#include <napi.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "effects/js/fxrack_async_worker.h"

class BaseAudioDecoder : public FxrackSafeAsyncWorker {
 public:
  BaseAudioDecoder(Napi::Env env, std::int64_t startSample, std::optional<std::int64_t> length);

  Napi::Promise promise() const { return deferred.Promise(); }

 protected:
  void Execute() override;
  void OnOKSafe() override;
  void OnErrorSafe(const Napi::Error& error) override;
  // A new reader owned by the caller, or null.
  virtual std::unique_ptr<juce::AudioFormatReader> createReader() = 0;
  // The size of the encoded input.
  virtual std::int64_t sourceBytes() const = 0;

  juce::AudioFormatManager formatManager;

 private:
  Napi::Promise::Deferred deferred;
  std::int64_t startSample;
  std::optional<std::int64_t> length;
  juce::AudioBuffer<float> output;
};

class AsyncAudioDecoderFromFile : public BaseAudioDecoder {
 public:
  AsyncAudioDecoderFromFile(Napi::Env env, const juce::File& file, std::int64_t startSample,
                            std::optional<std::int64_t> length);

 protected:
  std::unique_ptr<juce::AudioFormatReader> createReader() override;
  std::int64_t sourceBytes() const override { return file.getSize(); }

 private:
  juce::File file;
};

class AsyncAudioDecoderFromBuffer : public BaseAudioDecoder {
 public:
  // Copies the bytes: the caller may reuse its buffer at once.
  AsyncAudioDecoderFromBuffer(Napi::Env env, const void* data, std::size_t size);

 protected:
  std::unique_ptr<juce::AudioFormatReader> createReader() override;
  std::int64_t sourceBytes() const override { return std::int64_t(bytes.getSize()); }

 private:
  juce::MemoryBlock bytes;
};
