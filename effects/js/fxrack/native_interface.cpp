/*
 * Lets native code run audio blocks through an instance's engine by means of a plain record.
 * handOutNativeInterface pairs the record with a shared reference to the core and makes the
 * record's context point at that pair; processBlock casts the context back to reach the engine, so
 * a caller must pass it on unchanged.
 */
#include "effects/js/fxrack/native_interface.h"

#include <mutex>
#include <vector>

#include "effects/lanes/realtime_line.h"

namespace tessaro::fxjs {
namespace {

constexpr std::uint32_t kBlockFrames = 2048;

struct HandedOutRecord {
  FxrackNativeInterface record{};
  std::shared_ptr<TsoIeFullEngine> core;
};

void processBlock(void* context, std::int32_t laneIndex, float* left, float* right, const FxrackNativePlayhead* playhead,
                  float* result) {
  auto* holder = static_cast<HandedOutRecord*>(context);
  AudioPlayhead converted;
  converted.position.setIsPlaying(true);
  converted.position.setBpm(playhead->bpm);
  converted.position.setTimeInSamples(playhead->timeInSamples);
  // Seconds are derived at 44100 samples each: 88200 samples give 2.0.
  converted.position.setTimeInSeconds(double(playhead->timeInSamples) / 44100.0);
  converted.position.setPpqPosition(playhead->beatPosition);
  float* channels[2] = {left, right};
  juce::AudioBuffer<float> block(channels, 2, int(kBlockFrames));
  ProcessAudioResult processed;
  try {
    const std::lock_guard processing(holder->core->processingMutex);
    processed = holder->core->engine.processAudio(std::size_t(std::int64_t(laneIndex)), block, converted);
  } catch (const std::exception& failure) {
    // Nothing may unwind into the native caller.
    writeRealtimeLine(LogLevel::Error, "fxrackNativeProcess", "lane processing failed: %s", failure.what());
  }
  // The caller's array needs room for four floats. After a caught exception they come from the
  // default-constructed result, so all four are still written.
  result[0] = processed.trackCompressorReductionGain;
  result[1] = processed.trackCompressorOutputGain;
  result[2] = processed.limiterOutputGain;
  result[3] = processed.limiterReductionGain;
}

}  // namespace

const FxrackNativeInterface* handOutNativeInterface(std::shared_ptr<TsoIeFullEngine> core) {
  // Never freed, and kept reachable here.
  static std::mutex lock;
  static auto* records = new std::vector<HandedOutRecord*>();
  auto* holder = new HandedOutRecord();
  holder->core = std::move(core);
  holder->record = {1, kBlockFrames, holder, &processBlock};
  const std::lock_guard guard(lock);
  records->push_back(holder);
  return &holder->record;
}

}  // namespace tessaro::fxjs
