/*
 * Answers JUCE's plug-in interface with fixed values: one program and no editor, MIDI, tail or
 * saved state. A test shapes it from outside: the bus layouts and the rule for accepting others go
 * in at construction, parameters through add, and the length of a block through pause. The
 * processing call then counts itself in blocks, waits, and leaves the buffer as it was.
 */
#pragma once
// An in-process stand-in for a third-party plug-in, for the shapes that the real test bundles do not
// have: other bus layouts, odd parameter lists, slow blocks. Processing passes audio unchanged after
// an optional pause.
#include <chrono>
#include <functional>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

class FakePluginInstance : public juce::AudioPluginInstance {
 public:
  using LayoutRule = std::function<bool(const BusesLayout&)>;
  using Buses = BusesProperties;

  // The rule must hold a callable, since each layout query calls it and an empty std::function
  // throws.
  FakePluginInstance(const BusesProperties& buses, LayoutRule rule)
      : juce::AudioPluginInstance(buses), layoutRule(std::move(rule)) {}

  static std::unique_ptr<FakePluginInstance> stereo() {
    return std::make_unique<FakePluginInstance>(
        BusesProperties()
            .withInput("In", juce::AudioChannelSet::stereo(), true)
            .withOutput("Out", juce::AudioChannelSet::stereo(), true),
        [](const BusesLayout&) { return true; });
  }

  void fillInPluginDescription(juce::PluginDescription& description) const override {
    description.name = "Fake";
    description.descriptiveName = "Fake";
    description.pluginFormatName = "Fake";
    description.fileOrIdentifier = "fake";
  }
  // Gives the description without an instance; its four values must stay equal to those of
  // fillInPluginDescription, or the two would describe different plug-ins.
  static juce::PluginDescription describe() {
    juce::PluginDescription description;
    description.name = "Fake";
    description.descriptiveName = "Fake";
    description.pluginFormatName = "Fake";
    description.fileOrIdentifier = "fake";
    return description;
  }

  const juce::String getName() const override { return "Fake"; }
  void prepareToPlay(double, int) override {}
  void releaseResources() override {}
  void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {
    // Counted before the sleep, so a block that is still waiting is already included.
    ++blocks;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  double getTailLengthSeconds() const override { return 0.0; }
  bool acceptsMidi() const override { return false; }
  bool producesMidi() const override { return false; }
  juce::AudioProcessorEditor* createEditor() override { return nullptr; }
  bool hasEditor() const override { return false; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}
  void getStateInformation(juce::MemoryBlock&) override {}
  void setStateInformation(const void*, int) override {}
  bool isBusesLayoutSupported(const BusesLayout& layouts) const override { return layoutRule(layouts); }

  // Takes ownership; parameters are indexed in the order they are added.
  void add(std::unique_ptr<juce::HostedAudioProcessorParameter> parameter) { addHostedParameter(std::move(parameter)); }

  std::chrono::milliseconds pause{0};
  int blocks = 0;

 private:
  LayoutRule layoutRule;
};
