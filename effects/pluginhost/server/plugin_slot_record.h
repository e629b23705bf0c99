#pragma once
// One entry of a lane's table of hosted plug-ins for the real-time path: the record's index is the
// plug-in's slot in the lane's plug-in words, its generation the plug-in's name in parameter events,
// plug-in words and the slot's current-plugin word. Written on the message thread only (the plug-in
// pointer last when a record is taken, cleared only under the lane gate's structural side); the
// lane thread reads records without a lock and alone writes appliedEnabled.
#include <array>
#include <atomic>
#include <cstdint>

#include <juce_core/juce_core.h>

class Plugin;

struct PluginSlotRecord {
  std::atomic<Plugin*> plugin{nullptr};  // null while the record is free
  juce::Uuid pluginId = juce::Uuid::null();
  std::uint32_t generation = 0;
  bool appliedEnabled = false;  // the switch the lane thread last gave the plug-in
};

inline constexpr int kPluginSlotRecords = 32;
using PluginSlotTable = std::array<PluginSlotRecord, kPluginSlotRecords>;
