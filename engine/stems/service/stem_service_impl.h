#pragma once
// The stem service's state, guarded by one mutex, shared by its operations and its thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/system/exception_text.h"
#include "engine/stems/service/helper/helper_process.h"
#include "engine/stems/service/stem_job.h"
#include "engine/stems/service/stem_service.h"

namespace tessaro::audio_engine::stems {

struct SegmentKey {
  std::string audioKey;
  FileType type = FileType::stems;
  std::int64_t segment = 0;
  auto operator<=>(const SegmentKey& other) const {
    return std::tie(audioKey, type, segment) <=> std::tie(other.audioKey, other.type, other.segment);
  }
  bool operator==(const SegmentKey&) const = default;
};

struct StemService::Impl {
  using Clock = std::chrono::steady_clock;

  struct RunningJob {
    StemJob job;
    bool done = false;  // its outcome is known and being reported
    nlohmann::json lastEvent;
  };

  Impl(StemServiceOptions options, StemSourceProvider provider, StemEvents* listener);

  mutable std::mutex mutex;
  std::condition_variable workChanged;
  StemServiceOptions options;
  StemSourceProvider provider;
  StemEvents* listener;
  std::vector<StemJob> queue;  // in insertion order
  std::map<SegmentKey, std::uint64_t> pending;
  std::optional<RunningJob> running;
  std::set<SegmentKey> runningSegments;
  // New for every job, so that a late cancellation cannot reach the next one.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  std::set<std::uint64_t> crashRetried;
  std::set<std::string> protectedKeys;
  std::vector<std::string> clearedKeys;
  std::set<std::string> cacheIndex;
  std::optional<Clock::time_point> lastScan;
  std::uint64_t idCounter = 0;
  bool stopping = false;
  // The same for the worker's supervision, which reads it without the mutex.
  std::shared_ptr<std::atomic<bool>> stopFlag = std::make_shared<std::atomic<bool>>(false);
  bool restartRequested = false;
  bool available = false;
  bool availabilityReported = false;
  Clock::time_point lastActivity;
  // Created, replaced and destroyed only by the service thread.
  std::unique_ptr<HelperProcess> worker;
  std::filesystem::path cache;
  std::thread thread;

  // With the mutex held.
  std::vector<std::uint64_t> addJobs(const StemRequest& request, double priority, bool blocking, std::uint64_t group,
                                     std::int32_t part, std::int32_t parts);
  template <typename Predicate>
  std::vector<StemJob> removeJobs(Predicate&& matches);
  void refreshCacheIndex();
  void purgeClearedKeys();
  void setAvailability(bool isAvailable, const std::string& reason);
  void log(const std::string& line) const;
  HelperProcess::Options workerOptions() const;

  // Without the mutex.
  void reportCancelled(const std::vector<StemJob>& jobs, const std::function<void(const std::string&)>& logLine);
  // Runs a listener call; what it throws goes to the log (a copy taken under the mutex), never
  // through to the service's threads.
  template <typename Call>
  void tell(const std::function<void(const std::string&)>& logLine, Call&& call) const;

  // The thread.
  void run();
  std::optional<StemJob> nextJob(std::unique_lock<std::mutex>& lock);
  void runJob(std::unique_lock<std::mutex>& lock, StemJob job);
  void endJob();
};

// The segments [first, first + count) of a frame range.
std::int64_t firstSegmentOf(std::int64_t start);
std::int64_t segmentCountOf(std::int64_t length);

template <typename Predicate>
std::vector<StemJob> StemService::Impl::removeJobs(Predicate&& matches) {
  std::vector<StemJob> removed;
  std::vector<StemJob> kept;
  for (StemJob& job : queue) {
    if (!matches(job)) {
      kept.push_back(std::move(job));
      continue;
    }
    const std::int64_t first = firstSegmentOf(job.start);
    const std::int64_t count = segmentCountOf(job.length);
    for (std::int64_t s = first; s < first + count; ++s) pending.erase({job.audioKey, job.fileType, s});
    removed.push_back(std::move(job));
  }
  queue = std::move(kept);
  return removed;
}

template <typename Call>
void StemService::Impl::tell(const std::function<void(const std::string&)>& logLine, Call&& call) const {
  if (listener == nullptr) return;
  try {
    call(*listener);
  } catch (...) {
    const std::string text = core::exceptionText(std::current_exception());
    try {
      if (logLine) logLine("[stems] a stem listener failed: " + text);
    } catch (...) {
    }
  }
}

}  // namespace tessaro::audio_engine::stems
