/*
 * Computes the waveform views of a decoded buffer, copies them into a named shared memory block
 * and reports the name and layout sizes as JSON. The block outlives the job: a process-wide
 * registry owns it after the call returns, so a reader can still open it by name. Names combine
 * the process id with an atomic counter, and the registry has its own mutex, so neither step
 * relies on callers taking turns.
 */
#include "analysis/import/audio_view_module.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/shared_memory.h"
#include "analysis/ipc/views_block_name.h"

namespace tessaro::inference::import {
namespace {

// The mutex guards blocks, which is ordered oldest first; dropping an element from the front
// closes the oldest block.
struct ViewsRegistry {
  std::mutex mutex;
  std::deque<ipc::SharedMemory> blocks;
};

ViewsRegistry& registry() {
  // Built on the first call, which the language makes thread-safe, so no order of static
  // initialisation matters.
  static ViewsRegistry instance;
  return instance;
}

std::atomic<std::uint32_t> blockCounter{0};

void putU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

audio_engine::core::AudioView computeAudioViews(const audio::AudioBuffer& audio) {
  // Gives the view code a valid address to receive with a frame count of 0 when the buffer has no
  // channels or no frames.
  static const float kNoSamples = 0.0f;
  const std::int32_t frames = audio.channels() > 0 ? audio.frames() : 0;
  const float* left = frames > 0 ? audio.channel(0).data() : &kNoSamples;
  const float* right = frames > 0 ? audio.channel(audio.channels() >= 2 ? 1 : 0).data() : &kNoSamples;
  return audio_engine::core::computeAudioView(left, right, frames, 256, 4);
}

std::pair<std::string, std::uint64_t> writeAudioViews(const audio_engine::core::AudioView& views) {
  static const auto processId = static_cast<unsigned>(::getpid());
  const std::uint32_t counter = blockCounter.fetch_add(1);
  const std::string name = ipc::viewsBlockName(processId, counter);
  const std::uint64_t floats = views.audioView.size();
  const std::uint64_t values = views.compressedAudioView.size();
  // With 10 floats and 5 compressed values the block takes 16 + 40 + 10 = 66 bytes, and the
  // compressed view starts at byte 56.
  const std::uint64_t size = 16 + 4 * floats + 2 * values;
  ipc::SharedMemory block = ipc::SharedMemory::create(name, size);
  std::uint8_t* data = block.data();
  std::memcpy(data, "TSOV", 4);
  putU32(data + 4, static_cast<std::uint32_t>(floats));
  putU32(data + 8, static_cast<std::uint32_t>(values));
  putU32(data + 12, 0);
  static_assert(std::endian::native == std::endian::little, "the views block is little-endian");
  if (floats > 0) std::memcpy(data + 16, views.audioView.data(), 4 * floats);
  if (values > 0) std::memcpy(data + 16 + 4 * floats, views.compressedAudioView.data(), 2 * values);

  // The block is complete before it enters the registry, so the lock covers the list alone and not
  // the copying. Once 16 newer blocks have been added, this one is closed, so a reader has to open
  // it before then.
  ViewsRegistry& kept = registry();
  const std::lock_guard lock(kept.mutex);
  kept.blocks.push_back(std::move(block));
  while (kept.blocks.size() > kViewsBlocksKept) kept.blocks.pop_front();
  return {name, size};
}

void releaseAudioViewBlocks() {
  ViewsRegistry& kept = registry();
  const std::lock_guard lock(kept.mutex);
  kept.blocks.clear();
}

std::string AudioViewModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  clearCancel();
  progress(10);
  const audio_engine::core::AudioView views = computeAudioViews(audio);
  // Checked before the block is created, so a job cancelled by this point leaves nothing behind in
  // the registry.
  if (cancelRequested()) return "{}";
  progress(70);
  const auto [blockName, size] = writeAudioViews(views);
  // A sample rate below 1 reports a duration of 0 instead of dividing by it.
  const double duration = audio.sampleRate >= 1 ? static_cast<double>(audio.frames()) / audio.sampleRate : 0.0;
  char numbers[64];
  std::string text = "{\"autoGain\": ";
  // Seventeen significant digits let a reader recover a double exactly.
  std::snprintf(numbers, sizeof numbers, "%.17g", views.autoGain);
  text += numbers;
  std::snprintf(numbers, sizeof numbers, "%.9g", duration);
  text += std::string(", \"durationSeconds\": ") + numbers;
  text += ", \"sampleRate\": " + std::to_string(audio.sampleRate);
  text += ", \"viewsShm\": \"" + blockName + "\"";
  text += ", \"viewsShmSize\": " + std::to_string(size);
  text += ", \"audioViewLength\": " + std::to_string(views.audioView.size());
  text += ", \"compressedViewLength\": " + std::to_string(views.compressedAudioView.size()) + "}";
  progress(100);
  return text;
}

}  // namespace tessaro::inference::import
