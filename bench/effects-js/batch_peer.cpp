// Runs batches of lanes through libfxrack_c's processAudioBatch, as the audio engine does, and prints
// the milliseconds the timed batches took. Arguments: the library's path, the lane count, the number
// of timed batches. A few untimed batches go first so that every lane exists and is warm.
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "effects/capi/tso_ie_full_abi.h"

namespace {

constexpr int kFrames = 2048;
constexpr int kWarmUpBatches = 20;

template <typename Function>
Function slot(const TsoIeFullAbi* table, int index) {
  return reinterpret_cast<Function>(table->entries[index]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <libfxrack_c.so> <lanes> <batches>\n", argv[0]);
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  const int lanes = std::atoi(argv[2]);
  const int batches = std::atoi(argv[3]);
  auto getAbi = reinterpret_cast<const TsoIeFullAbi* (*)()>(::dlsym(library, "tsoIeGetFullAbi"));
  const TsoIeFullAbi* table = getAbi();
  TsoIeFullEngine* engine = slot<TsoIeFullCreateEngineFn>(table, TSO_IE_FULL_CREATE_ENGINE)();
  auto processBatch = slot<TsoIeFullProcessAudioBatchFn>(table, TSO_IE_FULL_PROCESS_AUDIO_BATCH);

  // The same signal as the JavaScript side: a 440 Hz sine at half scale on every channel.
  std::vector<std::vector<float>> channels(static_cast<std::size_t>(lanes) * 2, std::vector<float>(kFrames));
  std::vector<TsoIeFullLaneJob> jobs(static_cast<std::size_t>(lanes));
  std::vector<TsoIeFullProcessAudioResult> results(static_cast<std::size_t>(lanes));
  for (int lane = 0; lane < lanes; ++lane) {
    TsoIeFullLaneJob& job = jobs[std::size_t(lane)];
    job = {};
    job.lane = lane;
    job.left = channels[std::size_t(lane) * 2].data();
    job.right = channels[std::size_t(lane) * 2 + 1].data();
    job.audioPlayhead.bpm = 120.0;
  }
  const auto refill = [&] {
    for (std::vector<float>& channel : channels)
      for (int i = 0; i < kFrames; ++i) channel[std::size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
  };

  for (int i = 0; i < kWarmUpBatches; ++i) {
    refill();
    processBatch(engine, jobs.data(), lanes, results.data());
  }
  double elapsedMs = 0.0;
  for (int i = 0; i < batches; ++i) {
    refill();
    const auto start = std::chrono::steady_clock::now();
    if (processBatch(engine, jobs.data(), lanes, results.data()) != 1) return 1;
    elapsedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("%.3f\n", elapsedMs);
  slot<TsoIeFullDestroyEngineFn>(table, TSO_IE_FULL_DESTROY_ENGINE)(engine);
  // The library stays loaded: its threads may still be winding down.
  return 0;
}
