#pragma once
// What an export did: its counts, its timings, its output and the warnings for the application.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/render/offline/feed_options.h"

namespace tessaro::audio_engine::exporter {

struct BeatPlayTime {
  std::int32_t beat = 0;
  double time = 0.0;  // the beat's output start time, seconds
};

// Seconds of an export by what it spent them on; `other` is what the rest leaves of the total.
struct ExportTimings {
  double planSeconds = 0.0;
  double setupSeconds = 0.0;
  double feedSeconds = 0.0;
  double otherSeconds = 0.0;
  double effectsSeconds = 0.0;
  double outputSeconds = 0.0;
};

struct ExportReport {
  double sampleRate = 44100.0;
  std::uint64_t beats = 0;
  std::uint64_t notes = 0;
  std::uint64_t controlWindows = 0;
  std::uint64_t multiEffects = 0;
  std::uint64_t recordedFrames = 0;
  std::int64_t trimmedFrames = 0;
  std::uint64_t writtenFrames = 0;
  double effectsLatency = -1.0;  // of the last recorded block; -1: unknown
  double extraDelay = 0.0;
  double trimLatency = 0.0;
  double trimOffset = 0.0;
  double renderEnd = 0.0;
  std::vector<BeatPlayTime> beatPlayTimes;
  std::uint64_t renderMisses = 0;
  std::uint64_t coverageMisses = 0;       // stream cache read misses, all channels
  std::uint64_t sourceReadMisses = 0;     // channels 0 to 15
  std::uint64_t stretchedReadMisses = 0;  // channels 16 and above
  std::uint64_t silentBlocks = 0;
  std::uint64_t missedNoteStarts = 0;
  double worstNoteLateness = 0.0;
  std::uint64_t fromTimeAdjustments = 0;
  double planSeconds = 0.0;
  double renderSeconds = 0.0;
  double totalSeconds = 0.0;
  ExportTimings timings;
  // The source feed's statistics, copied whole (its count of stem segments missing from the stem
  // cache among them).
  render::FeedStats feedStatistics;
  std::int32_t threads = 0;
  std::filesystem::path outputPath;
  std::int64_t outputBytes = -1;
  std::vector<std::string> diagnostics;
};

}  // namespace tessaro::audio_engine::exporter
