/*
 * Drives a real-time Rubber Band stretcher directly, with no queues of its own. create() chooses
 * the options and builds the stretcher and buffers, prime() feeds silence for the start pad and
 * sets how much output to discard, and process() and retrieve() then pass frames straight through.
 * Pitch and ratio last applied are remembered so that repeated values cost nothing. Without a
 * stretcher, feeding and reading return 0 and setting factors does nothing.
 */
#include "engine/stretch/handlers/rubberband_stretch_handler.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "engine/stretch/handlers/stretch_numbers.h"
#include "platform/elastique/rubberband_start.h"

namespace tessaro::audio_engine::stretch {
namespace {

using RubberBand::RubberBandStretcher;

constexpr std::uint64_t kFinerEngineBytes = 4900000;
constexpr std::uint64_t kFasterEngineBytes = 6550000;

}  // namespace

RubberbandStretchHandler::RubberbandStretchHandler(EventCallback onEvent) : BaseStretchHandler(std::move(onEvent)) {}

RubberbandStretchHandler::~RubberbandStretchHandler() { stretcher_.reset(); }

bool RubberbandStretchHandler::hasStretcher() const { return stretcher_ != nullptr; }

void RubberbandStretchHandler::create(int outputFrame) {
  stretcher_.reset();
  account_.release();
  // Also protects the division by sampleRate_ below.
  if (sampleRate_ <= 0) {
    warn("cannot make a Rubber Band stretcher at " + std::to_string(sampleRate_) + " Hz");
    return;
  }
  // The first beat after the whole second of the output frame chooses the options.
  const int second = outputFrame / sampleRate_;
  std::uint32_t word = kDefaultRubberBandOptions;
  // The search stops at the first later beat even when that beat carries no options, in which case
  // the default stays. At 44100 Hz, output frame 100000 gives second 2, so the first beat with a
  // start above 2 decides. This relies on beats_ being in ascending order.
  for (const StretchBeat& beat : beats_) {
    if (beat.start > second) {
      if (beat.rubberBandOptions != 0) word = static_cast<std::uint32_t>(beat.rubberBandOptions);
      break;
    }
  }
  // Forced on top of whatever the beat asks for, because the handler feeds blocks as they come and
  // changes the factors while running. The final word is kept for prime().
  word |= RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
  optionWord_ = word;
  try {
    stretcher_ = std::make_unique<RubberBandStretcher>(static_cast<std::size_t>(sampleRate_), 2,
                                                       static_cast<RubberBandStretcher::Options>(word), 1.0, 1.0);
  } catch (const std::exception& error) {
    warn(std::string("failed to make the Rubber Band stretcher: ") + error.what());
    stretcher_.reset();
    return;
  }
  try {
    allocateBuffers();
  } catch (const std::bad_alloc& error) {
    warn(std::string("failed to allocate audio buffers: ") + error.what());
    stretcher_.reset();
    account_.release();
    return;
  }
  stretcher_->setMaxProcessSize(static_cast<std::size_t>(blockSize_));
  stretcher_->reset();
  // These must match the factors the stretcher was constructed with, or setPitchAndRatio() would
  // skip a change that is needed.
  appliedPitch_ = 1.0;
  appliedRatio_ = 1.0;
  account_ = core::memory::Account(
      core::memory::Category::stretcherState, core::memory::Kind::heap,
      workBufferBytes() + ((word & RubberBandStretcher::OptionEngineFiner) != 0 ? kFinerEngineBytes : kFasterEngineBytes));
  startPad_ = static_cast<std::int32_t>(stretcher_->getPreferredStartPad());
  startDelay_ = static_cast<std::int32_t>(stretcher_->getStartDelay());
  outputPos_ = 0;
  outputEnd_ = -1;
  discard_ = 0;
  ratio_ = 1.0;
}

// Brings a new stretcher to the point where its output lines up with event.outputOffset. The pad
// is fed only once for each create(), while discard_ and outputPos_ are set on every call.
void RubberbandStretchHandler::prime(const EventDataIn& event) {
  if (startPad_ > 0) {
    updateRatio(clampedInt32(std::max(beatStartFrame_, static_cast<double>(event.outputOffset))),
                static_cast<std::uint64_t>(startPad_));
    // The pad and the delay move with the pitch: those of the factors the passage starts with.
    const platform::elastique::RubberBandStart start = platform::elastique::rubberBandStart(
        *stretcher_, static_cast<std::size_t>(startPad_), static_cast<RubberBandStretcher::Options>(optionWord_));
    startDelay_ = clampedInt32(static_cast<std::int64_t>(start.delay));
    const float* silence[] = {silenceL_.data(), silenceR_.data()};
    // The pad may be longer than the silence buffer, so it goes in by pieces: a pad of 1000 with a
    // buffer of 512 is fed as 512 and 488.
    for (std::size_t left = start.pad; left > 0;) {
      const std::size_t n = std::min(left, silenceL_.size());
      process(silence, n, false);
      left -= n;
    }
    startPad_ = 0;
  }
  discard_ = startDelay_;
  outputPos_ = event.outputOffset;
}

int RubberbandStretchHandler::preProcess(const float* const*, int, float* const*, int) { return 0; }

int RubberbandStretchHandler::process(const float* const* channels, std::size_t frames, bool final) {
  if (!stretcher_) return 0;
  stretcher_->process(channels, frames, final);
  return static_cast<int>(frames);
}

int RubberbandStretchHandler::retrieve(int maxFrames) {
  if (!stretcher_) return 0;
  // Rubber Band reports -1 once the final block has been processed and all output read, so the
  // test below covers negative values as well as 0.
  const int available = stretcher_->available();
  const int n = std::min({maxFrames, blockSize_, available, static_cast<int>(outputL_.size())});
  if (available <= 0 || n <= 0) return 0;
  float* output[] = {outputL_.data(), outputR_.data()};
  return static_cast<int>(stretcher_->retrieve(output, static_cast<std::size_t>(n)));
}

int RubberbandStretchHandler::latency() { return stretcher_ ? static_cast<int>(stretcher_->getLatency()) : 0; }

void RubberbandStretchHandler::setPitchAndRatio(double pitchScale, double timeRatio) {
  if (!stretcher_) return;
  // Rubber Band has no way to refuse a factor, and misbehaves on one that is not a positive number.
  if (!std::isfinite(pitchScale) || !(pitchScale > 0) || !std::isfinite(timeRatio) || !(timeRatio > 0)) {
    char text[128];
    std::snprintf(text, sizeof text, "Rubber Band rejected the stretch %f and pitch %f", timeRatio, pitchScale);
    warn(text);
    return;
  }
  // Setting a factor makes the stretcher recompute its hops: only changes go through.
  if (pitchScale != appliedPitch_) stretcher_->setPitchScale(pitchScale);
  // Exact comparison is enough here, since the stored value is the very number last passed in. A
  // rejected pair returns earlier and leaves both the stretcher and the remembered factors as they
  // were.
  if (timeRatio != appliedRatio_) stretcher_->setTimeRatio(timeRatio);
  appliedPitch_ = pitchScale;
  appliedRatio_ = timeRatio;
}

int RubberbandStretchHandler::samplesRequired() {
  // Without a stretcher the answer is one block rather than 0.
  return stretcher_ ? static_cast<int>(stretcher_->getSamplesRequired()) : blockSize_;
}

void RubberbandStretchHandler::release() {
  stretcher_.reset();
  account_.release();
  BaseStretchHandler::release();
}

}  // namespace tessaro::audio_engine::stretch
