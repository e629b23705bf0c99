#pragma once
// The engine's record of one plug-in of another maker in the live effects host, keyed by
// {lane, plug-in id}: how it came there, whether a load is in flight or failed, and a removal the
// host refused that waits for its retry.
#include <cstdint>
#include <string>
#include <utility>

namespace tessaro::audio_engine::model {
struct VstEffect;
struct EffectChannel;
}  // namespace tessaro::audio_engine::model

namespace tessaro::audio_engine::engine {

// {lane, plug-in id}, ordered by lane, then id.
using PluginKey = std::pair<std::int32_t, std::string>;

struct LivePlugin {
  // Loaded by the application and reported; the records may not name it yet.
  bool addedLive = false;
  std::int64_t addedAt = 0;  // steady clock, ns
  std::uint64_t addedLoadCount = 0;
  bool loading = false;
  bool failed = false;
  bool removePending = false;
  std::int32_t removeAttempts = 0;
  std::int64_t retryAt = 0;  // steady clock, ns; 0: none due
};

// A plug-in instance the project asks for: its record and the lane's entry.
struct WantedPlugin {
  const model::VstEffect* plugin = nullptr;
  const model::EffectChannel* instance = nullptr;
};

struct SavedPluginState {
  std::int32_t lane = 0;
  std::string pluginId;
  std::string state;
};

}  // namespace tessaro::audio_engine::engine
