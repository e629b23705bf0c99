#pragma once
// The stage between an export's recording and its sink. The synth records with a delay (the
// effects' latency, and the lead-in before the first exported beat); this stage holds the first
// blocks back until at least 6 are there, cuts that delay from the front and then hands every
// block to the sink with the mix beat of its first frame, up to the end of the mix. One export
// thread drives it.
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/export/sinks/audio_sink.h"

namespace tessaro::audio_engine::exporter {

class LatencyTrim {
 public:
  // Blocks held before the first cut.
  static constexpr std::size_t kBlocksBeforeTrim = 6;

  LatencyTrim(AudioSink& sink, double sampleRate);

  // One recorded block of interleaved stereo samples, with the output latency, the output-time
  // offset and the range start (seconds) that hold for it, and the mix beat of its first frame.
  // Values that are not finite count as 0. The output begins at output time offset + range start.
  // The block is copied into the stage's own room.
  void push(const std::vector<float>& block, double latency, double offset, double rangeStart, double beat);
  // The output ends at this output time (seconds): what was recorded after it is cut, not written.
  // Without one, every block is written.
  void endAt(double outputSeconds) { endSeconds_ = outputSeconds; }
  // Hands every pending block to the sink.
  void flush();
  // Completes the output. A trim that has not applied yet (a recording of fewer than 6 blocks) cuts
  // with the values at hand and writes what is left, which may be nothing. Then the sink's finish.
  void finish();
  // From now on blocks are dropped: a render that unwinds writes nothing more.
  void stop() { stopped_ = true; }

  bool applied() const { return applied_; }
  std::uint64_t recordedFrames() const { return recordedFrames_; }
  // Samples cut from the front and after the end.
  std::uint64_t trimmedSamples() const { return trimmedSamples_; }
  std::int64_t trimmedFrames() const { return static_cast<std::int64_t>(trimmedSamples_ / 2); }
  std::uint64_t writtenFrames() const { return writtenFrames_; }
  double lastBeat() const { return lastBeat_; }
  double usedLatency() const { return usedLatency_; }
  double usedOffset() const { return usedOffset_; }
  double usedRangeStart() const { return usedRangeStart_; }

 private:
  struct Values {
    double latency = 0.0;
    double offset = 0.0;
    double rangeStart = 0.0;
  };

  void cut(const Values& values);
  // The oldest pending block leaves, its room kept for a later one.
  void popFront();
  // Frames the output may still take before its end.
  std::uint64_t framesBeforeEnd() const;
  void tapBeforeTrim(const std::vector<float>& block) const;

  AudioSink& sink_;
  double sampleRate_;
  // The pending blocks and their beats: a ring of the at most 6 blocks held before the cut applies
  // (after it every block goes straight through), each slot keeping its room for the next block.
  std::array<std::vector<float>, kBlocksBeforeTrim> pending_;
  std::array<double, kBlocksBeforeTrim> pendingBeats_{};
  std::size_t firstPending_ = 0;
  std::size_t pendingCount_ = 0;
  std::uint64_t frontOffset_ = 0;
  std::uint64_t trimmedSamples_ = 0;
  bool applied_ = false;
  std::uint64_t writtenFrames_ = 0;
  double lastBeat_ = 0.0;
  std::uint64_t recordedFrames_ = 0;
  double usedSampleRate_ = 0.0;
  double usedOffset_ = 0.0;
  double usedRangeStart_ = 0.0;
  double usedLatency_ = 0.0;
  Values latest_;
  double endSeconds_ = std::numeric_limits<double>::infinity();
  // Frames from the output's start to its end, once the cut applied.
  std::uint64_t endFrames_ = std::numeric_limits<std::uint64_t>::max();
  bool stopped_ = false;
};

}  // namespace tessaro::audio_engine::exporter
