/*
 * Gathers recorded blocks in a ring, cuts the recording's delay from the front and passes the rest
 * on. push fills the ring until it is full, then cut drops samples from the oldest blocks; once
 * enough are gone, applied_ turns true and flush hands on what remains in recorded order. From
 * then on push flushes at once. Positions inside a block count interleaved samples, two per frame,
 * while the end of the output counts frames. finish must come last, as it also finishes the sink.
 */
#include "engine/export/sinks/latency_trim.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/core/trace/json_members.h"
#include "engine/core/signal/signal_taps.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::exporter {
namespace {

// The synth's first block starts at one block (2048 frames) of output time: the recording begins
// that many samples after output time 0, so the cut lands that much before the sum of the delays.
constexpr double kLeadSamples = 4096.0;

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

LatencyTrim::LatencyTrim(AudioSink& sink, double sampleRate) : sink_(sink), sampleRate_(sampleRate) {}

void LatencyTrim::push(const std::vector<float>& block, double latency, double offset, double rangeStart,
                       double beat) {
  if (stopped_) return;
  // The tap reads recordedFrames_ as the block's first frame, so it has to run before the count
  // moves on.
  tapBeforeTrim(block);
  recordedFrames_ += block.size() / 2;
  // Never full here: a push that fills the ring cuts or flushes it.
  const std::size_t slot = (firstPending_ + pendingCount_) % kBlocksBeforeTrim;
  pending_[slot].assign(block.begin(), block.end());
  pendingBeats_[slot] = beat;
  ++pendingCount_;
  latest_ = {finiteOrZero(latency), finiteOrZero(offset), finiteOrZero(rangeStart)};
  if (applied_) {
    flush();
    return;
  }
  if (pendingCount_ < kBlocksBeforeTrim) return;
  cut(latest_);
  if (applied_) flush();
}

void LatencyTrim::popFront() {
  firstPending_ = (firstPending_ + 1) % kBlocksBeforeTrim;
  --pendingCount_;
  frontOffset_ = 0;
}

// The delays become a count of interleaved samples: at 44100 Hz a latency of 0.1 s alone gives
// 8820, less 4096 leaves 4724, or 2362 frames. trimmedSamples_ carries over: when the pending
// blocks run out first, applied_ stays false and the next cut, once the ring has filled again,
// goes on from there with the values of that time.
void LatencyTrim::cut(const Values& values) {
  usedLatency_ = values.latency;
  usedOffset_ = values.offset;
  usedRangeStart_ = values.rangeStart;
  usedSampleRate_ = sampleRate_;
  const double twice = 2.0 * sampleRate_;
  const double samples = std::max(0.0, jsmath::round(twice * values.latency) +
                                           jsmath::round(twice * (values.offset + values.rangeStart)) -
                                           kLeadSamples);
  std::uint64_t target = core::saturatingCast<std::uint64_t>(samples);
  // An odd count would swap left and right in what follows.
  target -= target % 2;
  while (trimmedSamples_ < target && pendingCount_ > 0) {
    const std::uint64_t left = pending_[firstPending_].size() - frontOffset_;
    const std::uint64_t step = std::min(target - trimmedSamples_, left);
    trimmedSamples_ += step;
    frontOffset_ += step;
    if (step == left) popFront();
  }
  applied_ = trimmedSamples_ >= target;
  if (applied_ && std::isfinite(endSeconds_)) {
    // Counted from the output's start: at 44100 Hz an end at 10 s and a start at 2 s leave 352800
    // frames, and an end before the start leaves 0.
    const double start = values.offset + values.rangeStart;
    endFrames_ = core::saturatingCast<std::uint64_t>(std::max(0.0, jsmath::round(sampleRate_ * (endSeconds_ - start))));
  }
}

std::uint64_t LatencyTrim::framesBeforeEnd() const {
  // Compared first, as the unsigned difference would wrap to a huge number.
  return endFrames_ > writtenFrames_ ? endFrames_ - writtenFrames_ : 0;
}

void LatencyTrim::flush() {
  while (pendingCount_ > 0) {
    const std::vector<float>& block = pending_[firstPending_];
    const std::uint64_t samples = block.size() - frontOffset_;
    const std::uint64_t frames = std::min(samples / 2, framesBeforeEnd());
    if (frames > 0) {
      const double beat = pendingBeats_[firstPending_];
      sink_.setBeatTime(beat);
      sink_.writeInterleaved(block.data() + frontOffset_, frames);
      lastBeat_ = beat;
    }
    writtenFrames_ += frames;
    // What lies past the end counts as trimmed, at two samples per frame.
    trimmedSamples_ += samples - 2 * frames;
    popFront();
  }
}

void LatencyTrim::finish() {
  // Once the cut has applied, push has already flushed its own block, so nothing is pending here.
  if (!applied_) {
    cut(latest_);
    flush();
  }
  sink_.finish();
}

void LatencyTrim::tapBeforeTrim(const std::vector<float>& block) const {
  if (core::trace::mode() != core::trace::Mode::traceWithTaps) return;
  const auto frames = static_cast<std::int64_t>(block.size() / 2);
  const double start = static_cast<double>(recordedFrames_) / sampleRate_;
  const double end = static_cast<double>(recordedFrames_ + block.size() / 2) / sampleRate_;
  if (!core::trace::inWindow(end)) return;
  const core::trace::StereoLevels levels = core::trace::stereoLevels(block.data(), block.data() + 1, frames, 2);
  std::string args;
  core::appendJsonNumber(args, "rms", levels.rms);
  core::appendJsonNumber(args, "peak", levels.peak);
  if (const auto tap = core::trace::tapAtSynthTime("output before trim", start, block.data(), block.data() + 1,
                                                   frames, 2)) {
    core::appendJsonInteger(args, "tapFrame", tap->firstFrame);
  }
  core::trace::counter("output before trim", std::move(args));
}

}  // namespace tessaro::audio_engine::exporter
