/*
 * Restarts one frame's loop and time budgets, and labels error texts.
 */
#include "engine/video/presets/equations/run_context.h"

namespace tessaro::audio_engine::video::bc {

void RunContext::beginFrame() {
  frameIterations.store(0, std::memory_order_relaxed);
  // frameDeadline is a plain field, so no run may read it during this call.
  frameDeadline = std::chrono::steady_clock::now() + frameTimeLimit;
}

std::string RunContext::presetLabel() const { return "preset " + (presetName.empty() ? std::string("?") : presetName); }

}  // namespace tessaro::audio_engine::video::bc
