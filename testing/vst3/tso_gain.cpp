// TsoGain: a stereo effect whose output is its input times "gain" (0 to 1, default 0.5), delayed by
// "latency" samples (0 to 4096, default 0), which it also reports as its latency. Its state is the
// two values. Its editor is a plain component of a fixed size.
#include <algorithm>
#include <array>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace {

constexpr int kMaxLatency = 4096;

class TsoGainEditor : public juce::AudioProcessorEditor {
 public:
  explicit TsoGainEditor(juce::AudioProcessor& processor) : juce::AudioProcessorEditor(processor) { setSize(320, 180); }
  void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslategrey); }
};

class TsoGain : public juce::AudioProcessor {
 public:
  TsoGain()
      : juce::AudioProcessor(BusesProperties()
                                 .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                 .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {
    addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "gain", 0.0f, 1.0f, 0.5f));
    addParameter(latency = new juce::AudioParameterInt(juce::ParameterID{"latency", 1}, "latency", 0, kMaxLatency, 0));
  }

  const juce::String getName() const override { return "TsoGain"; }
  bool acceptsMidi() const override { return false; }
  bool producesMidi() const override { return false; }
  double getTailLengthSeconds() const override { return 0.0; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}
  bool hasEditor() const override { return true; }
  juce::AudioProcessorEditor* createEditor() override { return new TsoGainEditor(*this); }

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
    const int delay = latency->get();
    if (delay != getLatencySamples()) setLatencySamples(delay);
    const float g = gain->get();
    const int frames = buffer.getNumSamples();
    for (int channel = 0; channel < std::min(2, buffer.getNumChannels()); ++channel) {
      float* samples = buffer.getWritePointer(channel);
      auto& history = ring[size_t(channel)];
      for (int i = 0; i < frames; ++i) {
        const int at = (writeIndex + i) % ringSize;
        history[size_t(at)] = samples[i];
        samples[i] = history[size_t((at - delay + ringSize) % ringSize)] * g;
      }
    }
    writeIndex = (writeIndex + frames) % ringSize;
  }

  void getStateInformation(juce::MemoryBlock& destination) override {
    juce::MemoryOutputStream stream(destination, false);
    stream.writeFloat(gain->get());
    stream.writeInt(latency->get());
  }

  void setStateInformation(const void* data, int size) override {
    if (size != 8) return;  // not a state of ours: keep the current values
    juce::MemoryInputStream stream(data, size_t(size), false);
    *gain = stream.readFloat();
    *latency = stream.readInt();
  }

 private:
  juce::AudioParameterFloat* gain = nullptr;
  juce::AudioParameterInt* latency = nullptr;
  std::array<std::vector<float>, 2> ring;
  int ringSize = 1;
  int writeIndex = 0;
};

}  // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TsoGain(); }
