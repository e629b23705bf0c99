#include "effects/engine/fxrack_engine.h"

#include <mutex>

namespace {
constexpr int kLoopcloudGainRampSamples = 44;  // 1 ms at 44100 Hz
}

FxrackEngine::FxrackEngine() = default;

FxrackEngine::~FxrackEngine() = default;

void FxrackEngine::reset() {
  loopcloudOutputGain.reset(kLoopcloudGainRampSamples);
  loopcloudOutputGain.setCurrentAndTargetValue(1.0f);
  loopcloud.unload();
  {
    std::unique_lock lock(lanesLock);
    lanes.clear();
  }
  latencyCompensator.clear();
}

std::size_t FxrackEngine::getLaneCount() const {
  std::shared_lock lock(lanesLock);
  return lanes.size();
}
