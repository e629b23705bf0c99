#pragma once
// The worker of getAudioFileInfo: probes a file with JUCE's basic formats on a pool thread.
#include <napi.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "effects/js/fxrack_async_worker.h"

class AsyncAudioFileInfo : public FxrackSafeAsyncWorker {
 public:
  AsyncAudioFileInfo(Napi::Env env, const juce::File& file);

  Napi::Promise promise() const { return deferred.Promise(); }

 protected:
  void Execute() override;
  void OnOKSafe() override;
  void OnErrorSafe(const Napi::Error& error) override;

 private:
  juce::AudioFormatManager formatManager;
  Napi::Promise::Deferred deferred;
  juce::File file;
  juce::String codec;
  int numChannels = 0;
  juce::int64 totalNumSamples = 0;
  double sampleRate = 0;
  int bitsPerSample = 0;
  bool supported = true;
  juce::String reason;
};
