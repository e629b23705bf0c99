#pragma once
// The worker of getPluginList: on a pool thread it rebuilds the list of the scan directory from the
// VST3 bundles on disk, opening none, and resolves with the listed descriptions.
#include <vector>

#include <napi.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/js/fxrack_async_worker.h"

class AsyncPluginLister : public FxrackSafeAsyncWorker {
 public:
  AsyncPluginLister(const Napi::CallbackInfo& info, const juce::File& directory);

  Napi::Promise promise() const { return deferred.Promise(); }

 protected:
  void Execute() override;
  void OnOKSafe() override;
  void OnErrorSafe(const Napi::Error& error) override;

 private:
  juce::File directory;
  Napi::Promise::Deferred deferred;
  bool clearFirst = false;
  std::vector<juce::File> files;
  juce::Array<juce::PluginDescription> plugins;
};
