#pragma once
// The stage between an export's recording and its sink. The synth records with a delay (the
// effects' latency, and the lead-in before the first exported beat); this stage holds the first
// blocks back until at least 6 are there, cuts that delay from the front and then hands every
// block to the sink with the mix beat of its first frame. One export thread drives it.
#include <cstdint>
#include <deque>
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
  // Values that are not finite count as 0.
  void push(std::vector<float> block, double latency, double offset, double rangeStart, double beat);
  // Hands every pending block to the sink.
  void flush();
  // Completes the output. A trim that has not applied yet (a recording of fewer than 6 blocks) cuts
  // with the values at hand and writes what is left; when nothing is left, throws
  // std::runtime_error "the recording ended before the latency trim applied". Then the sink's finish.
  void finish();
  // From now on blocks are dropped: a render that unwinds writes nothing more.
  void stop() { stopped_ = true; }

  bool applied() const { return applied_; }
  std::uint64_t recordedFrames() const { return recordedFrames_; }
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
  void tapBeforeTrim(const std::vector<float>& block) const;

  AudioSink& sink_;
  double sampleRate_;
  std::deque<std::vector<float>> pending_;
  std::deque<double> pendingBeats_;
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
  bool stopped_ = false;
};

}  // namespace tessaro::audio_engine::exporter
