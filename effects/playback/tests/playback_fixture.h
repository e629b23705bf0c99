#pragma once
// A Playback over two fake device types, "Fake Out" (Speakers, Headset; Speakers the default) and
// "ASIO" (Interface), with its notifications recorded in order.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/playback/playback.h"
#include "effects/playback/tests/fake_audio_io_device_type.h"
#include "effects/playback/tests/log_capture.h"

class PlaybackFixture : public ::testing::Test {
 protected:
  PlaybackFixture() {
    auto shared = std::make_unique<FakeAudioIODeviceType>("Fake Out", juce::StringArray{"Speakers", "Headset"}, 0);
    auto asio = std::make_unique<FakeAudioIODeviceType>("ASIO", juce::StringArray{"Interface"}, 0,
                                                        juce::StringArray{"Interface"}, 0);
    fake = shared.get();
    asioType = asio.get();
    playback->getDeviceManager().addAudioDeviceType(std::move(shared));
    playback->getDeviceManager().addAudioDeviceType(std::move(asio));
    playback->onAudioDeviceStarted = [this](const juce::String& text) { record("started" + text); };
    playback->onAudioDeviceStopped = [this] { record("stopped"); };
    playback->onAudioDeviceError = [this](const juce::String& text) { record("error: " + text); };
    playback->getDeviceList().onDevicesChanged = [this] { ++listChanges; };
    playback->getDeviceList().updateAudioDeviceList();
    listChanges = 0;
  }

  // The playback goes first: its stop still notifies the recorders below.
  ~PlaybackFixture() override { playback.reset(); }

  void record(const juce::String& event) {
    events.push_back(event.toStdString());
    if (!juce::MessageManager::existsAndIsCurrentThread()) offMessageThread = true;
  }

  static void dispatch() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }
  // Runs the message loop until a notice from a device thread has had its effect; the limit only
  // ends a test whose notice never comes.
  static bool dispatchUntil(const std::function<bool()>& arrived) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!arrived()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
  }

  static AudioDevice device(const juce::String& type, const juce::String& name = {}) { return {type, name, false}; }

  bool startOn(const juce::String& type, const juce::String& output = {}, const juce::String& input = {}) {
    return playback->start(device(type, input), device(type, output));
  }

  // Two-channel silence of any length, for pushes whose content does not matter.
  static juce::AudioBuffer<float> block(int frames) {
    juce::AudioBuffer<float> buffer(2, frames);
    buffer.clear();
    return buffer;
  }

  LogCapture log;
  std::unique_ptr<Playback> playback = std::make_unique<Playback>();
  FakeAudioIODeviceType* fake = nullptr;
  FakeAudioIODeviceType* asioType = nullptr;
  std::vector<std::string> events;
  bool offMessageThread = false;
  int listChanges = 0;
};
