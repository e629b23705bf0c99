#pragma once
// The records of the guest and offline track managers: one per open track, what the client last
// reported about it. The fields a report writes are atomic, so callers and waiters read them
// without holding up a report.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace beatport {
class AssetReader;
}

inline std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ReportedTrack {
  static constexpr std::int32_t kNoStatus = INT32_MIN;

  std::atomic<beatport::AssetReader*> reader{nullptr};
  std::atomic<bool> readerArrived{false};
  std::atomic<std::int32_t> status{kNoStatus};
  std::int64_t trackId = 0;
  std::atomic<std::int32_t> totalBytes{0};
  std::atomic<std::int32_t> downloadedBytes{0};
  std::int64_t createdTime = steadyNanoseconds();
  std::atomic<std::int64_t> downloadDurationMs{0};
  // Held while addTrack opens and waits for the reader, for a whole read, and while the reader is
  // closed.
  std::mutex trackLock;
  // What waiters for a report sleep on; a report or a removal announces itself here.
  std::mutex reportLock;
  std::condition_variable reported;

  bool hasStatus() const noexcept { return status.load() != kNoStatus; }
  bool hasReader() const noexcept { return readerArrived.load() && reader.load() != nullptr; }
};

// A preview track also remembers when it was last used, for the idle release.
struct GuestTrack : ReportedTrack {
  std::atomic<std::int64_t> lastAccessTime{createdTime};
};
