/*
 * Holds the values of one packet as plain fields, which serialize writes out in a fixed order. The
 * entries and the optional sections make the packet longer than its head.
 */
#pragma once
// One binary telemetry packet (version 1, little-endian) before it is written: the audible position,
// tempo, latencies and levels of the mix, the engine's entries and the optional sections.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tessaro::audio_engine::host {

struct TelemetryEntry {
  std::uint32_t integer = 0;
  float reals[3] = {0.0f, 0.0f, 0.0f};
};

struct TelemetryFrame {
  static constexpr std::uint32_t kVersion = 1;
  // The sum of the fixed fields as serialize writes them, from the version to levelB: six of 8
  // bytes and sixteen of 4, 48 + 64 = 112. A field added to the head must be added here too.
  static constexpr std::size_t kHeaderBytes = 112;
  // Each flag is a bit of its own, so they combine: playing with new coverage misses is 0x09.
  static constexpr std::uint32_t kFlagPlaying = 0x01;
  static constexpr std::uint32_t kFlagIdleOrHolding = 0x02;
  static constexpr std::uint32_t kFlagNewCoverageMisses = 0x08;
  static constexpr std::uint32_t kFlagHoldingSecond = 0x10;

  struct Samples {
    double position = 0.0;
    std::vector<float> interleaved;
  };
  struct ControlValues {
    std::uint32_t subscription = 0;
    std::vector<float> values;
  };
  struct Device {
    std::uint32_t ringTarget = 0;
    std::uint32_t ringFill = 0;
    std::uint32_t ringUnderruns = 0;
    std::uint32_t newestAnchor = 0;
    // NaN is unequal even to itself, so a test for this default needs isnan rather than ==.
    double newestBeat = std::numeric_limits<double>::quiet_NaN();
  };
  struct RenderLoad {
    float meanMs = 0.0f;
    float maxMs = 0.0f;
    float deviationMs = 0.0f;
    float load = 0.0f;
    std::uint32_t blocks = 0;
    std::uint32_t leastQueued = 0;
    std::uint32_t lateStretches = 0;
    std::uint32_t missedNoteStarts = 0;
    float worstNoteLatenessMs = 0.0f;
    std::uint32_t fromTimeAdjustments = 0;
  };

  std::uint32_t sequence = 0;
  double time = 0.0;
  double heardTime = 0.0;
  double heardBeat = 0.0;
  double tempo = 0.0;
  double positionBeat = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t flags = 0;
  std::uint32_t anchor = 0;
  std::uint32_t revision = 0;
  std::uint32_t underruns = 0;
  std::uint32_t coverageMisses = 0;
  std::uint32_t blockFrames = 0;
  float mixerLatency = 0.0f;
  float masterLatency = 0.0f;
  float deviceLatency = 0.0f;
  std::int32_t sampleRate = 44100;
  float peakLeft = 0.0f;
  float peakRight = 0.0f;
  float levelA = 0.0f;
  float levelB = -1000.0f;
  std::vector<TelemetryEntry> entries;
  // A set optional is written even when its vector is empty, and serialize clears nothing, so a
  // frame used again repeats the sections still set.
  std::optional<Samples> samples;
  std::optional<ControlValues> controlValues;
  std::optional<Device> device;
  std::optional<RenderLoad> renderLoad;

  // Resizes the bytes to the packet's length, zero-filled, and writes the packet into them.
  void serialize(std::vector<std::uint8_t>& bytes) const;
};

}  // namespace tessaro::audio_engine::host
