#include "effects/engine/fxrack_engine.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <juce_events/juce_events.h>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/realtime/audio_workgroup.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {
constexpr int kLoopcloudGainRampSamples = 44;  // 1 ms at 44100 Hz
constexpr std::chrono::microseconds kDrainPoll{100};
}  // namespace

FxrackEngine::FxrackEngine() = default;

FxrackEngine::~FxrackEngine() {
  {
    std::unique_lock lock(lanesLock);
    lanes.clear();
  }
  tessaro::removeAudioWorkgroupListener(workgroupListenerId);
  pluginHost.reset();
  scanHelper.reset();
}

std::shared_ptr<Fxrack> FxrackEngine::getOrCreateFxrackInstance(std::size_t lane) {
  {
    std::shared_lock lock(lanesLock);
    if (const auto found = lanes.find(lane); found != lanes.end()) return found->second;
  }
  std::unique_lock lock(lanesLock);
  if (const auto found = lanes.find(lane); found != lanes.end()) return found->second;

  TSO_LOG(LogLevel::Info, "Creating fxrack object for lane " + juce::String(juce::uint64(lane)));
  const juce::File library = tessaro::multiEffectLibraryPath().get();
  if (library == juce::File() || !library.exists())
    TSO_LOG(LogLevel::Warn, "Creating fxrack object while multi effects are not yet correctly configured");
  std::optional<juce::File> path;
  if (library != juce::File()) path = library;
  auto created = std::make_shared<Fxrack>(int(lane), path, pluginHost);
  lanes.emplace(lane, created);
  reserveLatencyRoom();
  created->getPluginGroup().onPluginParameterChanged = [this, lane](const juce::Uuid& pluginId,
                                                                    const Parameter& parameter) {
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
      TSO_LOG(LogLevel::Error, "instance.getPluginGroup().onPluginParameterChanged called from background thread");
      return;
    }
    if (parameterChangedCallback) parameterChangedCallback(lane, pluginId, parameter);
  };
  TSO_LOG(LogLevel::Info, "Created fxrack object for lane " + juce::String(juce::uint64(lane)));
  return created;
}

ProcessAudioResult FxrackEngine::processAudio(std::size_t lane, juce::AudioBuffer<float>& buffer,
                                              const AudioPlayhead& playhead) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  const LaneGate::ProcessingScope scope(instance->getLaneGate());
  if (!scope) return {};
  instance->getPlayhead().position = playhead.position;
  instance->process(buffer, offlineRender.load(std::memory_order_relaxed));
  if (latencyCompensator.isRegistered(lane) && latencyCompensator.getTotalLatency() != 0)
    latencyCompensator.processLane(lane, buffer);
  return {instance->getTrackCompressorReductionGain(), instance->getTrackCompressorOutputGain(),
          instance->getLimiterOutputGain(), instance->getLimiterReductionGain()};
}

void FxrackEngine::reserveLatencyRoom() {
  processAudioLatencies.reserve(lanes.size());
  mixerLatencies.reserve(lanes.size());
}

void FxrackEngine::collectLatencies(int masterLane, LatencyCompensator::LaneLatencies& into, int* masterLatency) {
  into.clear();
  for (const auto& [index, instance] : lanes) {
    if (std::int64_t(index) == std::int64_t(masterLane)) {
      // The mixer's set-up does not wait for the job slot's master lane, which may be processing
      // meanwhile: only a caller that asks for the master's latency reads it.
      if (masterLatency != nullptr) *masterLatency = instance->getLatency();
      continue;
    }
    into.emplace_back(index, instance->getLatency());
  }
}

// The collections are used under the lanes' lock, which a lane's creation takes exclusively to
// make room in them for every lane: a set-up after a lane came, on whatever thread it came,
// allocates and frees nothing.
std::pair<int, int> FxrackEngine::initializeProcessAudio(int masterLane) {
  int masterLatency = 0;
  // The master lane is not compensated; a lane that was compensated before it became the master
  // would otherwise keep its old delay and leave every other lane's set-up incomplete.
  if (masterLane >= 0) latencyCompensator.removeLane(std::uint64_t(masterLane));
  std::shared_lock lock(lanesLock);
  collectLatencies(masterLane, processAudioLatencies, &masterLatency);
  latencyCompensator.initializeProcessBlock(processAudioLatencies);
  return {latencyCompensator.getTotalLatency(), masterLatency};
}

std::pair<int, int> FxrackEngine::initializeMixer(int masterLane, const std::function<void()>& callback) {
  if (masterLane >= 0) latencyCompensator.removeLane(std::uint64_t(masterLane));
  bool laneWithoutDelay = false;
  {
    std::shared_lock lock(lanesLock);
    collectLatencies(masterLane, mixerLatencies, nullptr);
    laneWithoutDelay = std::any_of(mixerLatencies.begin(), mixerLatencies.end(), [&](const auto& entry) {
      return !latencyCompensator.isRegistered(entry.first);
    });
  }
  // The callback may make lanes, so it runs outside the lock.
  if (laneWithoutDelay) callback();
  std::shared_lock lock(lanesLock);
  latencyCompensator.initializeProcessBlock(mixerLatencies);
  return {latencyCompensator.getTotalLatency(), 0};
}

int FxrackEngine::getLatency(int lane) {
  std::shared_ptr<Fxrack> instance;
  {
    std::shared_lock lock(lanesLock);
    if (lane < 0) return 0;
    const auto found = lanes.find(std::size_t(lane));
    if (found == lanes.end()) return 0;
    instance = found->second;
  }
  return instance->getLatency();
}

void FxrackEngine::reset() { reset(kLaneDrainWait); }

void FxrackEngine::reset(std::chrono::nanoseconds drainWait) {
  loopcloudOutputGain.reset(kLoopcloudGainRampSamples);
  loopcloudOutputGain.setCurrentAndTargetValue(1.0f);
  loopcloud.unload();
  {
    std::shared_lock lock(lanesLock);
    for (const auto& [index, instance] : lanes) {
      // The gate stays closed behind a drained lane: a caller still holding it is refused.
      if (!instance->getLaneGate().beginStructuralChange(drainWait))
        TSO_LOG(LogLevel::Error, "reset: lane " + juce::String(juce::uint64(index)) + " stays busy");
    }
  }
  {
    std::unique_lock lock(lanesLock);
    lanes.clear();
  }
  latencyCompensator.clear();
}

void FxrackEngine::resetProcessing(std::size_t lane) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  const LaneGate::ProcessingScope scope(instance->getLaneGate());
  if (!scope) return;
  instance->resetProcessing();
  if (latencyCompensator.isRegistered(lane)) {
    // A render thread resets lanes after a jump: the line goes through the real-time slots.
    tessaro::writeRealtimeLine(LogLevel::Info, "FxrackEngine::resetProcessing",
                               "Cleared latency compensator delay buffer for lane %zu", lane);
    latencyCompensator.clearDelayBuffers(lane);
  }
}

std::shared_ptr<LaneGate> FxrackEngine::findLaneGate(std::size_t lane) {
  std::shared_lock lock(lanesLock);
  const auto found = lanes.find(lane);
  if (found == lanes.end()) return nullptr;
  return std::shared_ptr<LaneGate>(found->second, &found->second->getLaneGate());
}

void FxrackEngine::prepareLanes(const std::vector<std::size_t>& laneIndices) {
  // Each lane made reserves the room its latencies take.
  for (const std::size_t lane : laneIndices) getOrCreateFxrackInstance(lane);
}

ParameterLayout* FxrackEngine::getPluginParameterLayout(std::size_t lane, const juce::Uuid& pluginId) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().getPluginParameterLayout(pluginId);
}

void FxrackEngine::setPluginHostWorkgroup() {
  tessaro::removeAudioWorkgroupListener(workgroupListenerId);
  workgroupListenerId = 0;
  explicitWorkgroup = true;
  workgroup = 0;
  if (pluginHost) pluginHost->notifyWorkgroupChanged();
}

std::size_t FxrackEngine::getLaneCount() const {
  std::shared_lock lock(lanesLock);
  return lanes.size();
}
