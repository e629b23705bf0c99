#pragma once
// What the engine session makes the engine with; kept by the engine for its whole life.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/effects/effects_options.h"

namespace tessaro::audio_engine::engine {

class EventSink;

// The stem worker and its models.
struct StemsOptions {
  std::filesystem::path helper;
  std::filesystem::path models;
  std::vector<std::string> helperArguments{"--log-level", "WARNING"};
};

// Settings and hooks of the live play. The session leaves them all at their defaults; a callable is
// called only when set.
struct LivePlayOptions {
  // Handed to the live feeds: called on a premix worker before every premix.
  std::function<void()> feedCallback;
  // Called with the step kind (0 seek, 1 loop, 2 edit, other: step) before each play-step job.
  std::function<void(std::int32_t kind)> jobObserver;
  std::uint32_t liveChannelSets = 8;
  std::uint32_t seekPlanBeats = 64;
  bool waitForCoverage = false;
  bool nextBeat = false;
  // Copied into the dry-on-error host of a play that uses the live effects host.
  std::function<void()> beforeEffectsCall;
  // On the render thread whenever a live block is due (the output ring has room), before the render
  // waits for the horizon: on every turn until the block is rendered.
  std::function<void()> renderHook;
  // On the render thread by the commands Sync, EndLive and StopRender of a live render.
  std::function<void()> syncHook;
  // On the control thread at each step of the live play.
  std::function<void()> stepHook;
  // On the thread that asks for an interrupting request (a play, a stop), before it is queued.
  std::function<void()> interruptHook;
  // How many plan objects a live feed let go of.
  std::function<void(std::uint64_t released)> planReleaseObserver;
  // A live feed restarted a stalled stretcher: the segment's start beat and the two restart counts.
  std::function<void(std::uint32_t startBeat, std::uint64_t conversationRestarts, std::uint64_t feedRestarts)>
      restartObserver;
};

struct EngineOptions {
  std::filesystem::path stemCache;
  // With an empty stemCache, or without this, the engine has no stems controller.
  std::optional<StemsOptions> stems;
  std::filesystem::path chunkMaps;
  std::uint64_t chunkMapsMaxBytes = 268435456;
  std::uint64_t cacheBytes = 1073741824;
  std::uint64_t feedSetting = 128;
  // Without it the engine has no live effects host and plays dry.
  std::optional<exporter::EffectsOptions> effects;
  std::uint32_t threads = 0;
  std::uint64_t ringBlocks = 8;
  std::uint64_t minimumFill = 2;
  std::uint64_t fillRelaxCount = 646;
  bool evaluatorFlag = true;
  // 2: the render thread is the message thread ('render'); 1: the application's thread ('caller').
  std::int32_t messageThread = 2;
  // Not owned; may be null, and then every report is dropped.
  EventSink* events = nullptr;
  LivePlayOptions live;
};

inline constexpr std::int32_t kMessageThreadCaller = 1;
inline constexpr std::int32_t kMessageThreadRender = 2;

}  // namespace tessaro::audio_engine::engine
