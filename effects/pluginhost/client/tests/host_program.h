#pragma once
// What the lane tests with the real plug-in host program share: the program's path, a wait that
// keeps this process's message thread running, since lanes report there, and a block through a lane.
#include <chrono>
#include <cstdlib>
#include <functional>

#include <juce_events/juce_events.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/client/client_connection.h"

inline juce::File hostProgram() {
  return juce::File(juce::String(std::getenv("TSO_OUT_DIR"))).getChildFile("Tessaro Plugin Host");
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
  }
  return true;
}

// One block of 1.0 through the lane; its last sample (the gain plug-ins play 0.5, a dry block 1.0).
inline float blockThrough(ClientConnection& lane, AudioPlayheadDelay& delay, bool offline) {
  juce::AudioBuffer<float> buffer = constantBlock(1.0f);
  delay.push(AudioPlayhead());
  lane.setOfflineRender(offline);
  lane.process(buffer, delay);
  lane.setOfflineRender(false);
  return buffer.getSample(0, 2047);
}
