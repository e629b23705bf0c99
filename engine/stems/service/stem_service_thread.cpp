// The stem service's thread "tso.stems": it takes the most urgent job, keeps a current worker
// supervisor, processes the job, records and reports the result, evicts old cache files, retries a
// job once after a worker crash, and stops an idle worker.
#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "engine/core/threads/thread_names.h"
#include "engine/stems/cache_trim.h"
#include "engine/stems/segment_file_name.h"
#include "engine/stems/service/process_job.h"
#include "engine/stems/service/stem_service_impl.h"

namespace tessaro::audio_engine::stems {
namespace {

using nlohmann::json;

// The idle limit is compared with the clock only between waits of this length, so an idle worker
// can outlast its limit by about half a second.
constexpr auto kIdleCheck = std::chrono::milliseconds(500);

json initialEvent() { return json{{"progress", 0.0}, {"speed", 0.0}, {"device", ""}}; }

}  // namespace

// nextJob and runJob both take the lock held and hand it back held; nextJob returns nothing only
// once stopping is set, which ends the loop.
void StemService::Impl::run() {
  core::setThreadName("tso.stems");
  std::unique_lock lock(mutex);
  for (std::optional<StemJob> job = nextJob(lock); job; job = nextJob(lock)) {
    try {
      runJob(lock, std::move(*job));
    } catch (...) {
      // What the job's own handling could not take (running out of memory, say) ends that job as
      // failed; the thread goes on with the next.
      if (!lock.owns_lock()) lock.lock();
      const std::string text = core::exceptionText(std::current_exception());
      const std::function<void(const std::string&)> logLine = options.log;
      if (running && !running->done) {
        running->done = true;
        const StemJob failedJob = running->job;
        lock.unlock();
        tell(logLine, [&](StemEvents& events) { events.failed(failedJob, "FAILED", text); });
        lock.lock();
      }
      if (running) endJob();
    }
  }
  // Taken out under the mutex but destroyed after its release, so that no caller waits on the lock
  // while the worker goes down.
  std::unique_ptr<HelperProcess> last = std::move(worker);
  lock.unlock();
  last.reset();
}

std::optional<StemJob> StemService::Impl::nextJob(std::unique_lock<std::mutex>& lock) {
  if (stopping) return std::nullopt;
  while (queue.empty()) {
    // Capped at 2^40 ms (about 35 years): the largest 64-bit setting would otherwise become -1 as
    // signed milliseconds and stop the worker at once.
    const auto idleFor = std::chrono::milliseconds(std::min<std::uint64_t>(options.idleStopMs, std::uint64_t{1} << 40));
    if (worker && worker->running() && Clock::now() - lastActivity >= idleFor) {
      // Once per idle period: the program stays stopped until the next job starts it again.
      const std::int64_t grace = options.shutdownGraceMs;
      // Shutting down can take the whole grace, so callers get the lock meanwhile; only this
      // thread replaces the worker, so the pointer stays valid.
      lock.unlock();
      worker->shutdown(grace);
      lock.lock();
      log("[stems] helper stopped after idling");
    } else {
      workChanged.wait_for(lock, kIdleCheck);
    }
    if (stopping) return std::nullopt;
  }
  // The lowest priority value wins and a tie goes to the lower id: of (2.0, id 5), (1.0, id 9) and
  // (1.0, id 7), id 7 is taken.
  std::size_t best = 0;
  for (std::size_t i = 1; i < queue.size(); ++i) {
    const StemJob& candidate = queue[i];
    const StemJob& chosen = queue[best];
    if (candidate.priority < chosen.priority || (candidate.priority == chosen.priority && candidate.id < chosen.id)) {
      best = i;
    }
  }
  StemJob job = std::move(queue[best]);
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(best));
  const std::int64_t first = firstSegmentOf(job.start);
  // The segments leave pending for runningSegments under one hold of the lock, so no other thread
  // sees them in neither.
  for (std::int64_t s = first; s < first + segmentCountOf(job.length); ++s) {
    const SegmentKey key{job.audioKey, job.fileType, s};
    pending.erase(key);
    runningSegments.insert(key);
  }
  running = RunningJob{job, false, json()};
  cancelFlag = std::make_shared<std::atomic<bool>>(false);
  return job;
}

void StemService::Impl::runJob(std::unique_lock<std::mutex>& lock, StemJob job) {
  if (restartRequested || !worker) {
    // The old supervisor is gone before the new one exists. The new one's options are read after
    // relocking, in the same hold that clears restartRequested, so a configure during the gap is
    // not lost.
    std::unique_ptr<HelperProcess> old = std::move(worker);
    lock.unlock();
    old.reset();
    lock.lock();
    worker = std::make_unique<HelperProcess>(workerOptions());
    restartRequested = false;
  }
  const std::shared_ptr<std::atomic<bool>> cancelled = cancelFlag;
  const ProcessContext context{worker.get(), cache, options.models, options.device};
  const std::function<void(const std::string&)> logLine = options.log;

  // An empty code means a reader was found; otherwise the worker is never asked and the job goes
  // straight to the failure branch.
  JobOutcome outcome;
  StemSourceReader reader;
  try {
    if (provider) reader = provider(job.audioKey);
    if (!reader) {
      outcome.code = "FAILED";
      outcome.message = "no source for " + job.audioKey;
    }
  } catch (...) {
    outcome.code = "FAILED";
    outcome.message = core::exceptionText(std::current_exception());
  }

  const json first = initialEvent();
  running->lastEvent = first;
  lock.unlock();
  tell(logLine, [&](StemEvents& events) { events.progress(job, first); });

  if (outcome.code.empty()) {
    // Takes the mutex itself, so processJob must run with it released. The copy in seen picks up a
    // blocking flag changed since the job started.
    const HelperProcess::EventCallback onEvent = [this, job, &logLine](const json& event) {
      StemJob seen = job;
      {
        std::lock_guard guard(mutex);
        if (running) {
          seen.blocking = running->job.blocking;
          running->lastEvent = event;
        }
      }
      tell(logLine, [&](StemEvents& events) { events.progress(seen, event); });
    };
    outcome = processJob(context, job.request(), reader, onEvent, cancelled.get());
  }

  lock.lock();
  job.blocking = running->job.blocking;
  if (outcome.ok) {
    // Indexed before segmentsReady, so a listener that asks for a segment on that report finds it.
    for (const std::int32_t segment : outcome.segments) {
      cacheIndex.insert(segmentFileName(job.audioKey, job.fileType, segment));
    }
    const std::set<std::string> keep = protectedKeys;
    const std::uint64_t limit = options.cacheLimitBytes;
    if (!availabilityReported || !available) setAvailability(true, "");
    // Set before the lock is released: should anything below throw, run sees the outcome as
    // reported and sends no failure after it.
    running->done = true;
    lock.unlock();

    tell(logLine, [&](StemEvents& events) { events.segmentsReady(job.audioKey, job.fileType, outcome.segments); });
    tell(logLine, [&](StemEvents& events) { events.separated(job, outcome.segments, outcome.result); });
    std::vector<std::string> evicted;
    try {
      evicted = trimCache(cache, limit, keep).removed;
      if (!evicted.empty() && logLine) {
        logLine("[stems] evicted " + std::to_string(evicted.size()) + " segment files");
      }
    } catch (...) {
      const std::string text = core::exceptionText(std::current_exception());
      if (logLine) logLine("[stems] the stem cache could not be trimmed: " + text);
    }
    lock.lock();
    for (const std::string& name : evicted) cacheIndex.erase(name);
  } else {
    // A set flag outweighs the worker's code: a crash after a cancellation is reported as
    // cancelled and not retried.
    const bool wasCancelled = outcome.code == "CANCELLED" || cancelled->load();
    if (outcome.code == "crashed" && !wasCancelled && !crashRetried.contains(job.id)) {
      // Once per job: it goes to the back of the queue without an event; its segments are not
      // entered as pending again.
      crashRetried.insert(job.id);
      // Queued before endJob clears running, all under the lock, so anyone waiting for this id
      // never finds it gone.
      queue.push_back(job);
      endJob();
      return;
    }
    const bool unavailable = outcome.code == "unavailable" || (worker && !worker->available());
    std::string reason = worker ? worker->unavailableReason() : outcome.message;
    if (reason.empty()) reason = outcome.message;
    if (unavailable) setAvailability(false, reason);
    running->done = true;
    lock.unlock();
    const std::string code = wasCancelled ? "cancelled" : outcome.code;
    tell(logLine, [&](StemEvents& events) { events.failed(job, code, outcome.message); });
    lock.lock();
  }
  endJob();
}

void StemService::Impl::endJob() {
  // A failed purge must not skip the resets below, or the job would count as running for good.
  try {
    purgeClearedKeys();
  } catch (...) {
    log("[stems] clearing the stem cache failed: " + core::exceptionText(std::current_exception()));
  }
  running.reset();
  runningSegments.clear();
  cancelFlag.reset();
  lastActivity = Clock::now();
  workChanged.notify_all();
}

}  // namespace tessaro::audio_engine::stems
