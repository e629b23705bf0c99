// The play request: Engine::play queues it as an interrupting request; on the control thread it
// stops what plays, and unless a later request is queued behind it, starts the play of the current
// project on the device or through the export pipeline.
#include <chrono>

#include "engine/core/threads/cancelled.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {

void Engine::play(PlayOptions options) { impl_->requestPlay(options); }

void Engine::Impl::requestPlay(const PlayOptions& options) {
  playRequestedAt_.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  postOp(LiveOp::playStarts(options.automaticVolume));
  interrupt([this, options](std::uint64_t op) { runPlayRequest(op, options); });
}

void Engine::Impl::runPlayRequest(std::uint64_t op, const PlayOptions& options) {
  stopPlay();
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (op != opSequence_) return;
    interrupt_.store(0);
  }
  dropOverrides(true);
  {
    std::lock_guard<std::mutex> lock(playNotesMutex_);
    playNotes_.clear();
  }
  setTiming(TimingRecord{});
  adoptPendingLoop();
  setPlayState(kPlayStarting);
  auto [project, revision] = projectAndRevision();
  if (!project) {
    markFailed("no project is loaded");
    return;
  }
  try {
    if (options.mode == 1) {
      playExport(options, std::move(project), revision);
    } else {
      playDevice(options, std::move(project), revision);
    }
  } catch (const core::Cancelled&) {
    // A later request overtook the set-up's wait for the message thread: the play ends quietly and
    // the request behind it takes over.
    if (playState() != kPlayFailed) setPlayState(kPlayIdle);
  }
}

}  // namespace tessaro::audio_engine::engine
