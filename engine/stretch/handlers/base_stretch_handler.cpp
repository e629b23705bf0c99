/*
 * Runs one conversation's events through a stretcher that derived classes supply, turning request
 * audio into answers in output order. A set-up replaces the beat plan; a request first starts a
 * stretcher if none exists or a restart is asked for, then feeds input block by block, draining
 * output after each block. Output passes through three stages: frames to discard, a head held back
 * for splicing, then chunks or a held-back tail. The output position ties these together, since it
 * stamps each chunk and decides where emission stops. A last request also flushes with silence,
 * splices the tail and releases the stretcher, so the next request starts afresh.
 */
#include "engine/stretch/handlers/base_stretch_handler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include "engine/stretch/handlers/stretch_numbers.h"

namespace tessaro::audio_engine::stretch {
namespace {

// A lead-in passes through unstretched only when it is longer than this many frames; the last
// kReferenceFrames of it go through the stretcher for the head splice to align with.
constexpr std::int64_t kMinPassThroughFrames = 768;
// A last request collects a tail only when its end point lies further ahead than this.
constexpr std::int64_t kMinTailDistance = 5120;
constexpr int kTailLead = 4096;
constexpr int kMaxFlushRounds = 16;

float clampSample(float sample) { return sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample); }

// NaN is caught first because std::clamp would hand it back unchanged.
double clampUnit(double f) {
  if (std::isnan(f)) return 0.0;
  return std::clamp(f, 0.0, 1.0);
}

// The shorter channel decides, so a request whose channels differ in length is never read past the
// end of either one.
std::int64_t framesIn(const EventDataIn& event) {
  return static_cast<std::int64_t>(std::min(event.inputLeft.size(), event.inputRight.size()));
}

}  // namespace

BaseStretchHandler::BaseStretchHandler(EventCallback onEvent) : onEvent_(std::move(onEvent)) {}

BaseStretchHandler::~BaseStretchHandler() = default;

void BaseStretchHandler::setWarningCallback(WarningCallback onWarning) { onWarning_ = std::move(onWarning); }

void BaseStretchHandler::setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

void BaseStretchHandler::warn(const std::string& message) {
  if (onWarning_) onWarning_(message);
}

// Relaxed order is enough because only the flag's own value is used. Without a flag the handler
// never counts as stopped.
bool BaseStretchHandler::stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

int BaseStretchHandler::samplesRequired() { return blockSize_; }

void BaseStretchHandler::release() {
  for (std::vector<float>* buffer : {&silenceL_, &silenceR_, &outputL_, &outputR_, &stagingL_, &stagingR_}) {
    buffer->clear();
    // Clearing alone would keep the capacity, so the memory is asked back as well.
    buffer->shrink_to_fit();
  }
}

void BaseStretchHandler::allocateBuffers() {
  // The default block of 8192 gives 32768 frames. Blocks above 16384 run into the cap, and the
  // 64-bit product keeps a huge block size from overflowing before it is compared.
  std::int64_t frames = 4 * static_cast<std::int64_t>(std::max(blockSize_, 2048));
  if (frames > kMaxBufferFrames) {
    warn("requested buffer size " + std::to_string(frames) + " exceeds the limit, capped to " +
         std::to_string(kMaxBufferFrames));
    frames = kMaxBufferFrames;
  }
  try {
    for (std::vector<float>* buffer : {&silenceL_, &silenceR_, &outputL_, &outputR_, &stagingL_, &stagingR_}) {
      buffer->assign(static_cast<std::size_t>(frames), 0.0f);
    }
  } catch (const std::bad_alloc&) {
    // The qualified call empties just the buffers, including those already filled; a virtual call
    // would run the derived release, which also destroys the stretcher.
    BaseStretchHandler::release();
    throw;
  }
}

std::uint64_t BaseStretchHandler::workBufferBytes() const {
  std::uint64_t bytes = 0;
  for (const std::vector<float>* buffer : {&silenceL_, &silenceR_, &outputL_, &outputR_, &stagingL_, &stagingR_}) {
    bytes += buffer->capacity() * sizeof(float);
  }
  return bytes;
}

void BaseStretchHandler::handleEvent(EventDataIn&& event) {
  if (event.name == kInitializeEvent) {
    handleSetup(event);
  } else if (event.name == kRequestEvent) {
    handleRequest(event);
  }
}

// Position and speed are copied as they stand at the call, so the moment of calling matters:
// emitChunk calls this before it advances the position.
EventDataOut BaseStretchHandler::answer(const EventDataIn& event, const char* name) const {
  EventDataOut out;
  out.name = name;
  out.conversationId = event.conversationId;
  out.tag1 = event.tag1;
  out.sequence = event.sequence;
  out.beat = event.beat;
  out.outputOffset = outputPos_;
  out.speed = speed_;
  out.startDelay = startDelay_;
  return out;
}

// Takes the plan out of the event by move and leaves a running stretcher alone; the new beats take
// effect at the next ratio look-up.
void BaseStretchHandler::handleSetup(EventDataIn& event) {
  beats_ = std::move(event.beats);
  sampleRate_ = event.sampleRate > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX
                                                                          : static_cast<std::int32_t>(event.sampleRate);
  if (!event.mode.empty()) mode_ = event.mode;
  onEvent_(answer(event, kInitializedAnswer));
}

void BaseStretchHandler::sendError(const EventDataIn& event) {
  EventDataOut out = answer(event, kErrorAnswer);
  out.latency = hasStretcher() ? latency() : 0;
  onEvent_(std::move(out));
}

void BaseStretchHandler::sendEndMarker(const EventDataIn& event) {
  EventDataOut out = answer(event, kReplyAnswer);
  out.done = 1;
  out.latency = latency();
  onEvent_(std::move(out));
}

void BaseStretchHandler::emitChunk(const EventDataIn& event, const float* left, const float* right, int frames) {
  if (frames <= 0) return;
  EventDataOut out = answer(event, kReplyAnswer);
  out.left.resize(static_cast<std::size_t>(frames));
  out.right.resize(static_cast<std::size_t>(frames));
  std::transform(left, left + frames, out.left.begin(), clampSample);
  std::transform(right, right + frames, out.right.begin(), clampSample);
  out.latency = latency();
  out.frames = frames;
  // Advanced after the answer took its offset and before the callback runs. From position 1000, a
  // chunk of 512 frames is stamped 1000 and leaves the position at 1512.
  outputPos_ = clampedInt32(static_cast<std::int64_t>(outputPos_) + frames);
  onEvent_(std::move(out));
}

// Emits input as output in chunks of at most one block: 20000 frames with a block of 8192 go out
// as 8192, 8192 and 3616.
void BaseStretchHandler::passThrough(const EventDataIn& event, int inputStart, int count) {
  const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(inputStart) + count, framesIn(event));
  for (std::int64_t at = inputStart; at < end;) {
    const int n = static_cast<int>(std::min<std::int64_t>(blockSize_, end - at));
    emitChunk(event, event.inputLeft.data() + at, event.inputRight.data() + at, n);
    at += n;
  }
}

void BaseStretchHandler::writeRing(const float* left, const float* right, int frames) {
  // The ring has no storage until a stretcher has been started.
  if (ringL_.size() != static_cast<std::size_t>(kRingFrames)) return;
  auto at = static_cast<std::int64_t>(ringTotal_);
  for (int i = 0; i < frames; ++i, ++at) {
    // The running total picks the slot, so frame 65536 overwrites frame 0 and the ring keeps the
    // latest 65536 input frames.
    const auto slot = static_cast<std::size_t>(at % kRingFrames);
    ringL_[slot] = left[i];
    ringR_[slot] = right[i];
  }
  ringTotal_ += frames;
}

// Chooses ratio and pitch for one output span from the first weighted beat that ends at or after
// the span's end. A span that begins before that beat gets a mix with the plan entry just before
// it.
void BaseStretchHandler::updateRatio(int outputFrame, std::uint64_t outputFrames) {
  const double rate = sampleRate_;
  double blockStart = outputFrame / rate;
  double blockEnd = (outputFrame + static_cast<double>(outputFrames)) / rate;
  // A span reaching over the request's end point is cut there, so a beat beyond that point is not
  // chosen for it.
  if (outputEnd_ >= 0 && outputEnd_ / rate < blockEnd) {
    blockEnd = outputEnd_ / rate;
    blockStart = std::min(blockStart, blockEnd);
  }
  const auto found = std::find_if(beats_.begin(), beats_.end(), [&](const StretchBeat& beat) {
    return beat.weight > 0 && beat.start + beat.duration >= blockEnd;
  });
  // Past the end of the plan the last ratio and pitch stay in force.
  if (found == beats_.end()) return;
  const StretchBeat& beat = *found;
  // The first beat serves as its own predecessor, which makes the blend return its own values for
  // any finite share.
  const StretchBeat& previous = found == beats_.begin() ? beat : *(found - 1);
  double pitch = beat.pitchScale;
  if (blockStart >= beat.start) {
    ratio_ = beat.timeRatio;
  } else {
    double blendedRatio = 0;
    const auto blend = [&](double f) {
      blendedRatio = (1 - f) * beat.timeRatio + f * previous.timeRatio;
      pitch = (1 - f) * beat.pitchScale + f * previous.pitchScale;
    };
    // Share of the span lying before the beat. With a beat at 2.0 s and a span from 1.9 s to 2.1 s
    // it is 0.5, so ratios 1.0 and 1.2 blend to 1.1.
    const double f = (beat.start - blockStart) / (static_cast<double>(outputFrames) / rate);
    blend(f);
    const bool outside = !(f >= 0 && f <= 1);
    const bool unity = std::fabs(beat.timeRatio - 1) <= 1e-6 && std::fabs(previous.timeRatio - 1) <= 1e-6;
    const bool unusable = !std::isfinite(pitch) || !(pitch > 0) || !std::isfinite(blendedRatio) || !(blendedRatio > 0);
    // The share exceeds 1 when the beat starts after the whole span. That extrapolated blend is
    // redone with a share held to 0..1 if both ratios are 1, the previous entry has no weight, or
    // the result is not finite and positive.
    if ((outside && (unity || previous.weight <= 0)) || unusable) blend(clampUnit(f));
    ratio_ = blendedRatio;
  }
  pitch_ = pitch;
  // The correction goes only to the stretcher; ratio_ keeps the plan's value, which the position
  // estimate relies on.
  setPitchAndRatio(pitch, ratio_ * correction_);
}

// The order matters: create supplies the stretcher and buffers, prime then sets the position and
// the discard count, and the steps after it build on both.
bool BaseStretchHandler::startStretcher(const EventDataIn& event) {
  correction_ = 1.0;
  pitch_ = 1.0;
  create(event.outputOffset);
  const bool buffersEmpty = silenceL_.empty() || silenceR_.empty() || outputL_.empty() || outputR_.empty() ||
                            stagingL_.empty() || stagingR_.empty();
  if (buffersEmpty) {
    warn("buffer allocation failed when the stretcher was re-initialized; the request was dropped");
    return false;
  }
  if (!hasStretcher()) {
    warn("no stretcher could be made; the request was dropped");
    return false;
  }
  beatStartFrame_ = event.outputOffset;
  if (event.beat >= 0 && static_cast<std::size_t>(event.beat) < beats_.size()) {
    // Without a valid beat index the passage is taken to begin at the request's output offset.
    beatStartFrame_ = std::floor(sampleRate_ * beats_[static_cast<std::size_t>(event.beat)].start);
  }
  prime(event);
  estimatedPos_ = outputPos_;
  ringL_.assign(kRingFrames, 0.0f);
  ringR_.assign(kRingFrames, 0.0f);
  ringTotal_ = 0;
  endPos_ = 0;
  passedThroughFrames_ = 0;
  passedThrough_ = false;

  // The ratio of the passage's first beat decides whether its lead-in may play unstretched.
  double leadRatio = 1.0;
  // Looks at the midpoint between output position and beat start, in seconds: frames 44100 and
  // 88200 at 44100 Hz give 1.5.
  const double leadAt = (outputPos_ + beatStartFrame_) / 2 / sampleRate_;
  for (const StretchBeat& beat : beats_) {
    if (beat.weight > 0 && beat.start + beat.duration > leadAt) {
      leadRatio = beat.timeRatio;
      break;
    }
  }
  const std::int64_t lead = static_cast<std::int64_t>(core::int32FromDouble(beatStartFrame_)) - outputPos_;
  if (lead > kMinPassThroughFrames && lead <= event.inputFrames && lead <= framesIn(event) &&
      std::fabs(leadRatio - 1) <= 1e-6) {
    // A lead of 2000 frames sends 1488 straight out and keeps frames 1488 to 1999 as the
    // reference.
    const auto e = static_cast<int>(lead - kReferenceFrames);
    passThrough(event, 0, e);
    referenceL_.assign(event.inputLeft.begin() + e, event.inputLeft.begin() + lead);
    referenceR_.assign(event.inputRight.begin() + e, event.inputRight.begin() + lead);
    passedThroughFrames_ = e;
    // feed still pushes the whole input through the stretcher, so its output for the frames
    // already played must be thrown away or they would be heard twice.
    discard_ = clampedInt32(static_cast<std::int64_t>(discard_) + roundedInt32(e * ratio_));
    passedThrough_ = true;
  } else {
    referenceL_.clear();
    referenceR_.clear();
  }
  // Discarding stops 96 frames early, so the nominal start sits at index 96 of the head: 1000
  // becomes 904, and 96 or less becomes 0.
  discard_ = discard_ >= kNominalHeadOffset + 1 ? discard_ - kNominalHeadOffset : 0;

  headCollecting_ = true;
  headL_.clear();
  headR_.clear();
  headL_.reserve(static_cast<std::size_t>(blockSize_) + kHeadFrames);
  headR_.reserve(static_cast<std::size_t>(blockSize_) + kHeadFrames);
  startRatio_ = ratio_;
  startPitch_ = pitch_;
  tailCollecting_ = false;
  tailStart_ = -1;
  tailL_.clear();
  tailR_.clear();
  return true;
}

void BaseStretchHandler::handleRequest(const EventDataIn& event) {
  if (event.restart || !hasStretcher()) {
    if (!startStretcher(event)) {
      sendError(event);
      return;
    }
  }
  outputEnd_ = event.outputEnd;
  correction_ = 1.0;
  if (event.last) {
    if (outputEnd_ >= 0 && event.framesToEnd > 0) {
      // Counted in input frames fed since the stretcher was made, the same scale the ring uses.
      endPos_ = ringTotal_ + event.framesToEnd;
      updateRatio(clampedInt32(std::max(estimatedPos_, beatStartFrame_)), static_cast<std::uint64_t>(blockSize_));
      const double ahead = outputEnd_ - estimatedPos_;
      const double fed = event.framesToEnd * ratio_;
      // Spreads the gap between planned and required length over the remaining input, by at most a
      // tenth. With 9000 output frames ahead and 8000 expected, 1.125 is held to 1.1.
      if (ahead > 0 && fed > 0) correction_ = std::clamp(ahead / fed, 0.9, 1.1);
    }
    if (outputEnd_ >= 0 && static_cast<std::int64_t>(outputEnd_) - outputPos_ > kMinTailDistance) {
      tailCollecting_ = true;
      // An end point at 100000 puts the tail start at 95904. As the end point is over 5120 frames
      // away, at least 1025 frames are still emitted before the tail.
      tailStart_ = outputEnd_ - kTailLead;
      tailL_.clear();
      tailR_.clear();
      tailL_.reserve(kTailFlushFrames);
      tailR_.reserve(kTailFlushFrames);
    }
  }

  const auto started = std::chrono::steady_clock::now();
  feed(event);
  if (stopped()) return;
  if (!hasStretcher()) {
    warn("the stretcher is missing; the request was dropped");
    sendError(event);
    return;
  }
  if (event.last) {
    flush(event);
    if (stopped()) return;
  }
  sendEndMarker(event);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (event.beat >= 0 && static_cast<std::size_t>(event.beat) < beats_.size()) {
    // Set after the end marker has gone out, so the marker carries the preceding request's speed.
    // A beat of 0.5 s served in 0.01 s gives 50.
    speed_ = static_cast<float>(beats_[static_cast<std::size_t>(event.beat)].duration / elapsed);
  } else {
    speed_ = static_cast<float>(event.inputFrames / 44100.0 / elapsed);
  }
  if (event.last) release();
}

void BaseStretchHandler::feed(const EventDataIn& event) {
  std::int64_t remaining = event.inputFrames;
  std::int64_t inputPos = 0;
  while (remaining > 0) {
    // A stretcher that holds enough input asks for none until its output is taken; the input must
    // still reach it (and the ring), so it gets a block.
    int required = samplesRequired();
    if (required < 1) required = blockSize_;
    auto n = static_cast<int>(std::min<std::int64_t>(
        {remaining, blockSize_, required, static_cast<std::int64_t>(stagingL_.size())}));
    // Until the beat start is reached without a pass-through, the real output position picks the
    // beat; otherwise the estimate does, held to the beat start or later.
    const double lookup = passedThroughFrames_ == 0 && outputPos_ < beatStartFrame_
                              ? outputPos_
                              : std::max(beatStartFrame_, estimatedPos_);
    updateRatio(clampedInt32(lookup), core::saturatingCast<std::uint64_t>(n * ratio_));
    if (!hasStretcher() || stopped()) return;
    const std::int64_t held = framesIn(event) - inputPos;
    // inputFrames may claim more than the vectors hold; the block shrinks to what is there, and
    // feeding ends at zero.
    if (held < n) n = static_cast<int>(std::max<std::int64_t>(held, 0));
    if (n == 0) return;
    std::copy_n(event.inputLeft.data() + inputPos, n, stagingL_.data());
    std::copy_n(event.inputRight.data() + inputPos, n, stagingR_.data());
    const float* staged[] = {stagingL_.data(), stagingR_.data()};
    int taken = process(staged, static_cast<std::size_t>(n), false);
    // Nothing taken means no progress, and looping on would never end.
    if (taken < 1) return;
    taken = std::min(taken, n);
    // Frames of a passed-through lead-in count one to one until the beat start, as they were
    // emitted unstretched.
    estimatedPos_ += taken * (passedThroughFrames_ > 0 && estimatedPos_ < beatStartFrame_ ? 1.0 : ratio_);
    // Only frames the stretcher took are recorded; the rest are offered again in the next round.
    writeRing(event.inputLeft.data() + inputPos, event.inputRight.data() + inputPos, taken);
    remaining -= taken;
    drain(event, outputEnd_);
    inputPos += taken;
  }
}

void BaseStretchHandler::flush(const EventDataIn& event) {
  // Without an end point, the estimated position stands in as the length to deliver.
  const int limit = outputEnd_ >= 0 ? outputEnd_ : clampedInt32(estimatedPos_);
  const float* silence[] = {silenceL_.data(), silenceR_.data()};
  for (int round = 0; round < kMaxFlushRounds; ++round) {
    if (tailCollecting_ ? tailL_.size() >= static_cast<std::size_t>(kTailFlushFrames) : outputPos_ >= limit) break;
    if (stopped()) return;
    const std::int32_t before = outputPos_;
    const std::size_t tailBefore = tailL_.size();
    process(silence, std::min(static_cast<std::size_t>(blockSize_), silenceL_.size()), true);
    drain(event, limit);
    if (headCollecting_) {
      if (outputPos_ != before) continue;
      // A head still collecting after a drain is short of its 3072 frames and got no more from
      // this round, so it is spliced with what it has.
      spliceHead(event, limit);
      drain(event, limit);
    }
    // A round that moved neither the output nor the tail shows the stretcher has run dry.
    if (outputPos_ == before && tailL_.size() == tailBefore) break;
  }
  spliceTail(event, limit);
  if (outputPos_ < limit) {
    warn("work block ended " + std::to_string(static_cast<std::int64_t>(limit) - outputPos_) +
         " frames short of its scheduled output");
  }
}

void BaseStretchHandler::drain(const EventDataIn& event, int limit) {
  while (discard_ > 0) {
    const int got = retrieve(discard_);
    if (got <= 0) break;
    discard_ -= got;
  }
  // The stretcher ran dry while discarding; the remaining count carries over to the next drain.
  if (discard_ > 0) return;

  while (headCollecting_) {
    const int room = kHeadFrames - static_cast<int>(headL_.size());
    if (room < 1) {
      spliceHead(event, limit);
      break;
    }
    const int got = retrieve(std::min(room, blockSize_));
    if (got <= 0) return;
    headL_.insert(headL_.end(), outputL_.begin(), outputL_.begin() + got);
    headR_.insert(headR_.end(), outputR_.begin(), outputR_.begin() + got);
  }

  for (;;) {
    const int effective =
        tailCollecting_ && tailStart_ >= 0 && (limit < 0 || limit > tailStart_) ? tailStart_ : limit;
    int want = blockSize_;
    if (effective >= 0) {
      const std::int64_t need = static_cast<std::int64_t>(effective) - outputPos_;
      // At the stopping point, output stays in the stretcher unless a tail is collected. The inner
      // loop then fills the tail until it is full or nothing is ready.
      if (need <= 0) {
        if (!tailCollecting_) return;
        for (;;) {
          const int room = kTailFrames - static_cast<int>(tailL_.size());
          if (room < 1) return;
          const int got = retrieve(std::min(blockSize_, room));
          if (got <= 0) return;
          tailL_.insert(tailL_.end(), outputL_.begin(), outputL_.begin() + got);
          tailR_.insert(tailR_.end(), outputR_.begin(), outputR_.begin() + got);
        }
      }
      // Never asks for more than the distance left: at 9000 with a stop at 10000, 1000 frames are
      // wanted.
      want = static_cast<int>(std::min<std::int64_t>(blockSize_, need));
    }
    const int got = retrieve(want);
    if (got <= 0) return;
    emitChunk(event, outputL_.data(), outputR_.data(), got);
  }
}

}  // namespace tessaro::audio_engine::stretch
