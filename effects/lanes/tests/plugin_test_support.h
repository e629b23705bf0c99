#pragma once
// What the plug-in tests share: the TsoGain bundle, blocks of test audio and the first channel of a
// block as a vector.
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "testing/paths/test_folders.h"

// AddressSanitizer catches a crashing test plug-in's signal and ends its process with exit code 1
// after a report that can take seconds: the children started from here on die of the signal at once,
// as they do in a build without it.
inline void letChildrenDieOfTheirSignals() {
  const char* sanitizer = std::getenv("TSO_SANITIZE");
  if (sanitizer == nullptr || std::string(sanitizer) != "address") return;
  const char* options = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":handle_segv=0").c_str(), 1);
}

inline juce::File testVst3(const juce::String& name) {
  return juce::File((test_folders::tests() / "vst3").string()).getChildFile(name + ".vst3");
}

// The description of the bundle's one plug-in, as a scan finds it.
inline juce::PluginDescription describeTestVst3(const juce::String& name) {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, testVst3(name).getFullPathName());
  return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

inline juce::AudioBuffer<float> constantBlock(float value, int frames = 2048, int channels = 2) {
  juce::AudioBuffer<float> block(channels, frames);
  for (int c = 0; c < channels; ++c) juce::FloatVectorOperations::fill(block.getWritePointer(c), value, frames);
  return block;
}

inline juce::AudioBuffer<float> impulseBlock(int at, int frames = 2048) {
  juce::AudioBuffer<float> block(2, frames);
  block.clear();
  block.setSample(0, at, 1.0f);
  block.setSample(1, at, 1.0f);
  return block;
}

inline std::vector<float> firstChannel(const juce::AudioBuffer<float>& block) {
  return {block.getReadPointer(0), block.getReadPointer(0) + block.getNumSamples()};
}

inline void dispatchMessages(int milliseconds = 20) {
  juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
