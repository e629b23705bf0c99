#pragma once
// What an export's in-place reads of PCM sources did: counts and time, and the first failure of
// any of them or of the stem segments read beside them (a source changed on disk while the export
// ran, a damaged segment). Shared by every FileFrames of one export and by its streamed decodes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessaro::audio_engine::render {

struct InPlaceReads {
  std::atomic<std::int64_t> files{0};
  std::atomic<std::int64_t> reads{0};
  std::atomic<std::int64_t> nanoseconds{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::string message;  // under the mutex; written once, by whoever claimed `failed`

  // Records the text when no failure was recorded yet; later ones are dropped.
  void recordFailure(std::string text) {
    if (failed.exchange(true)) return;
    std::lock_guard lock(mutex);
    message = std::move(text);
  }
};

}  // namespace tessaro::audio_engine::render
