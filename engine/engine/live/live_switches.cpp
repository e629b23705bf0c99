// Seeks, loop jumps and the take-over of a pending segment by the live play.
#include <algorithm>
#include <cmath>

#include "engine/engine/live/live_play.h"
#include "engine/engine/render/render_command.h"

namespace tessaro::audio_engine::engine {

void Engine::Impl::LivePlay::cancelPending() {
  if (!pending_) return;
  if (pending_->segment) closeSegment(*pending_->segment);
  Segment& current = *current_;
  if (pending_->limitSet) {
    for (std::uint64_t index = pending_->limitIndex; index < current.nextBeat; ++index) {
      current.beatCuts[index] = pending_->cutTime;
    }
    current.nextBeat = std::min(current.nextBeat, pending_->limitIndex);
  }
  pending_.reset();
  current.beatLimit = current.beats();
  engine_.setWaitingBeat(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace tessaro::audio_engine::engine
