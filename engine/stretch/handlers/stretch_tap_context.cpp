/*
 * Keeps a per-thread chain of tap contexts and writes a request's input and answers to named
 * signal taps. The constructor puts the new context in the thread's slot and remembers the one
 * before; the destructor puts that one back, so contexts must end in reverse order, on the thread
 * that made them.
 */
#include "engine/stretch/handlers/stretch_tap_context.h"

#include <algorithm>
#include <utility>

#include "engine/core/signal/signal_taps.h"

namespace tessaro::audio_engine::stretch {
namespace {

thread_local StretchTapContext* activeContext = nullptr;

// Limits the claimed count to what both channels hold, and to 0 from below: 500 claimed with 480
// left and 500 right samples gives 480.
std::int64_t framesOf(const std::vector<float>& left, const std::vector<float>& right, std::int64_t frames) {
  return std::max<std::int64_t>(
      0, std::min({frames, static_cast<std::int64_t>(left.size()), static_cast<std::int64_t>(right.size())}));
}

}  // namespace

StretchTapContext::StretchTapContext(std::string name) : name_(std::move(name)), previous_(activeContext) {
  activeContext = this;
}

StretchTapContext::~StretchTapContext() { activeContext = previous_; }

StretchTapContext* StretchTapContext::active() noexcept { return activeContext; }

bool StretchTapContext::tapPremix(const EventDataIn& event) {
  const std::int64_t frames = framesOf(event.inputLeft, event.inputRight, event.inputFrames);
  if (frames == 0) return false;
  const std::string origin =
      "beat " + std::to_string(event.beat) + ", output offset " + std::to_string(event.outputOffset);
  const auto written = core::trace::tapByOrigin(name_ + " premix", origin, event.inputLeft.data(),
                                                event.inputRight.data(), frames, 1);
  if (!written) return false;
  premixFile_ = written->fileName;
  premixFrame_ = written->firstFrame;
  return true;
}

void StretchTapContext::tapStretched(const EventDataOut& answer) {
  const std::int64_t frames = framesOf(answer.left, answer.right, answer.frames);
  if (frames == 0) return;
  // Counted whether or not the tap call below writes anything.
  outputFrames_ += frames;
  core::trace::tapByOrigin(name_ + " stretched", "output offset " + std::to_string(answer.outputOffset),
                           answer.left.data(), answer.right.data(), frames, 1);
}

}  // namespace tessaro::audio_engine::stretch
