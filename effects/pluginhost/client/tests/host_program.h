#pragma once
// What the lane tests with the real plug-in host program share: the program's path, and a wait that
// keeps this process's message thread running, since lanes report there.
#include <chrono>
#include <cstdlib>
#include <functional>

#include <juce_events/juce_events.h>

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
