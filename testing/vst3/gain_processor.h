#pragma once
// The test plug-ins' common processor: a stereo effect whose output is its input times "gain"
// (0 to 1, default 0.5), delayed by "latency" samples (0 to 4096, default 0), which it also reports
// as its latency. Its state is the two values, followed by whatever bytes the last state set after
// them, so that a plug-in with a large state can be tried. Its editor is a plain component of a
// fixed size.
// Each bundle names it after itself and may add parameters of its own after these two.
#include <algorithm>
#include <array>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tso_test_vst3 {

constexpr int kMaxLatency = 4096;

class GainEditor : public juce::AudioProcessorEditor {
 public:
  explicit GainEditor(juce::AudioProcessor& processor) : juce::AudioProcessorEditor(processor) { setSize(320, 180); }
  void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslategrey); }
};

class GainProcessor : public juce::AudioProcessor {
 public:
  explicit GainProcessor(juce::String name_)
      : juce::AudioProcessor(BusesProperties()
                                 .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                 .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
        name(std::move(name_)) {
    addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "gain", 0.0f, 1.0f, 0.5f));
    addParameter(latency = new juce::AudioParameterInt(juce::ParameterID{"latency", 1}, "latency", 0, kMaxLatency, 0));
  }

  const juce::String getName() const override { return name; }
  bool acceptsMidi() const override { return false; }
  bool producesMidi() const override { return false; }
  double getTailLengthSeconds() const override { return 0.0; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}
  bool hasEditor() const override { return true; }
  juce::AudioProcessorEditor* createEditor() override { return new GainEditor(*this); }

  bool isBusesLayoutSupported(const BusesLayout& layouts) const override {
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo() &&
           layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
  }

  void prepareToPlay(double, int maximumBlockSize) override {
    ringSize = kMaxLatency + std::max(maximumBlockSize, 1);
    for (auto& channel : ring) channel.assign(size_t(ringSize), 0.0f);
    writeIndex = 0;
    setLatencySamples(latency->get());
  }
  void releaseResources() override {}
  void reset() override {
    for (auto& channel : ring) std::fill(channel.begin(), channel.end(), 0.0f);
  }

  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override {
    beforeBlock(buffer.getNumSamples());
    const int delay = latency->get();
    if (delay != getLatencySamples()) setLatencySamples(delay);
    const float g = gain->get();
    const int frames = std::min(buffer.getNumSamples(), ringSize);
    // The block goes into the ring first, then its output is read `delay` samples behind it: the
    // ring holds the longest delay and a block, so nothing read has been overwritten. Two runs
    // each way, so that a host's round trip measures the host, not this plug-in.
    const int readIndex = (writeIndex - delay + ringSize) % ringSize;
    for (int channel = 0; channel < std::min(2, buffer.getNumChannels()); ++channel) {
      float* samples = buffer.getWritePointer(channel);
      float* history = ring[size_t(channel)].data();
      const int first = std::min(frames, ringSize - writeIndex);
      std::copy_n(samples, first, history + writeIndex);
      std::copy_n(samples + first, frames - first, history);
      const int firstOut = std::min(frames, ringSize - readIndex);
      juce::FloatVectorOperations::multiply(samples, history + readIndex, g, firstOut);
      juce::FloatVectorOperations::multiply(samples + firstOut, history, g, frames - firstOut);
    }
    writeIndex = (writeIndex + frames) % ringSize;
  }

  void getStateInformation(juce::MemoryBlock& destination) override {
    juce::MemoryOutputStream stream(destination, false);
    stream.writeFloat(gain->get());
    stream.writeInt(latency->get());
    stream.write(ballast.getData(), ballast.getSize());
  }

  void setStateInformation(const void* data, int size) override {
    if (size < 8) return;  // not a state of ours: keep the current values
    juce::MemoryInputStream stream(data, size_t(size), false);
    *gain = stream.readFloat();
    *latency = stream.readInt();
    ballast.replaceAll(static_cast<const char*>(data) + 8, size_t(size - 8));
  }

 protected:
  // Runs first in every block, with its length (0 for the empty blocks that flush parameter changes).
  virtual void beforeBlock(int) {}

 private:
  const juce::String name;
  juce::AudioParameterFloat* gain = nullptr;
  juce::AudioParameterInt* latency = nullptr;
  juce::MemoryBlock ballast;
  std::array<std::vector<float>, 2> ring;
  int ringSize = 1;
  int writeIndex = 0;
};

}  // namespace tso_test_vst3
