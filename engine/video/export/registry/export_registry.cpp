/*
 * Keeps exports by id behind one mutex and one condition variable, which wake both takers and the
 * expiry thread. A registered export leaves the pending map by being taken, forgotten or expired,
 * and an expired one becomes a refusal. Tracked exports are held weakly, and a published snapshot
 * answers for their progress once the driver is gone.
 */
#include "engine/video/export/registry/export_registry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::video {
namespace {

// Bounds the refusals and the tracked exports, each on its own; the 17th entry pushes out the
// oldest.
constexpr std::size_t kMostEntries = 16;
using Clock = std::chrono::steady_clock;

class ExportRegistry {
 public:
  // closing is set under the lock so that the expiry thread cannot miss it between its check and
  // its wait. The join comes after the lock is released, because that thread needs the mutex to
  // leave its wait.
  ~ExportRegistry() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    if (expiry.joinable()) expiry.join();
  }

  // Starts the thread that ends pending exports at their start deadline; the lock is held.
  void watchDeadlines() {
    if (!expiry.joinable()) expiry = std::thread([this] { expireLoop(); });
  }

  // The caller holds the lock.
  void refuse(const std::string& id, const std::string& text) {
    refusals.emplace_back(id, text);
    if (refusals.size() > kMostEntries) refusals.pop_front();
    changed.notify_all();
  }

  // Compares ids only, so an entry with a null or vanished driver still counts. The caller holds
  // the lock.
  bool tracks(const std::string& id) const {
    return std::any_of(tracked.begin(), tracked.end(), [&](const auto& entry) { return entry.first == id; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<ExportDriver>> pending;
  std::deque<std::pair<std::string, std::string>> refusals;
  std::deque<std::pair<std::string, std::weak_ptr<ExportDriver>>> tracked;
  std::map<std::string, ExportProgress> snapshots;

 private:
  // Holds the lock except while waiting, so the driver calls made here must not come back into the
  // registry: the mutex is not recursive.
  void expireLoop() {
    core::setThreadName("tso.video.expire");
    std::unique_lock lock(mutex);
    while (!closing) {
      auto next = Clock::time_point::max();
      for (auto entry = pending.begin(); entry != pending.end();) {
        if (entry->second->expireUnstarted()) {
          // Before the erase, since the id is the key of the entry being erased.
          refuse(entry->first, "the video worker did not start");
          entry = pending.erase(entry);
          continue;
        }
        next = std::min(next, entry->second->startDeadline());
        ++entry;
      }
      // With nothing to time out, sleeps until a notification, such as that of a new registration.
      if (next == Clock::time_point::max()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, next);
      }
    }
  }

  bool closing = false;
  std::thread expiry;
};

ExportRegistry& registry() {
  static ExportRegistry instance;
  return instance;
}

}  // namespace

void registerExport(const std::string& id, std::shared_ptr<ExportDriver> driver) {
  ExportRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // Replaces a driver already waiting under the same id. The notification below also makes the
  // expiry thread take in the new deadline.
  r.pending[id] = std::move(driver);
  r.watchDeadlines();
  r.changed.notify_all();
}

void refuseExport(const std::string& id, const std::string& text) {
  ExportRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.refuse(id, text);
}

void forgetExport(const std::string& id) {
  ExportRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.pending.erase(id);
}

void trackExport(const std::string& id, const std::shared_ptr<ExportDriver>& driver) {
  ExportRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.tracked.emplace_back(id, driver);
  if (r.tracked.size() > kMostEntries) {
    // The snapshot goes with its entry, so snapshots do not pile up for ids that are no longer
    // tracked.
    r.snapshots.erase(r.tracked.front().first);
    r.tracked.pop_front();
  }
  r.changed.notify_all();
}

void publishProgress(const std::string& id, const ExportProgress& progress) {
  ExportRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.tracks(id)) r.snapshots[id] = progress;
}

std::optional<ExportProgress> progressOf(const std::string& id) {
  ExportRegistry& r = registry();
  std::unique_lock lock(r.mutex);
  const auto entry =
      std::find_if(r.tracked.begin(), r.tracked.end(), [&](const auto& tracked) { return tracked.first == id; });
  if (entry == r.tracked.end()) return std::nullopt;
  if (const std::shared_ptr<ExportDriver> live = entry->second.lock()) {
    // The driver is asked without the registry's lock, so a slow answer holds up no other caller.
    lock.unlock();
    return live->progress();
  }
  const auto snapshot = r.snapshots.find(id);
  if (snapshot == r.snapshots.end()) return std::nullopt;
  return snapshot->second;
}

std::shared_ptr<ExportDriver> takeExport(const std::string& id, int timeoutMs, std::string* refusal, bool* native) {
  ExportRegistry& r = registry();
  std::unique_lock lock(r.mutex);
  const auto now = Clock::now();
  auto deadline = now;
  if (timeoutMs > 0) {
    // Caps the deadline at the clock's maximum instead of overflowing. A timeout of 0 or less
    // leaves it at now, so the state is checked once without waiting.
    const auto wait = std::chrono::milliseconds(timeoutMs);
    deadline = Clock::time_point::max() - now > wait ? now + wait : Clock::time_point::max();
  }
  const auto refused = [&] {
    return std::find_if(r.refusals.begin(), r.refusals.end(), [&](const auto& entry) { return entry.first == id; });
  };
  r.changed.wait_until(lock, deadline, [&] { return r.pending.count(id) != 0 || refused() != r.refusals.end() ||
                                                    r.tracks(id); });
  // Tracked comes first: an id that is both tracked and refused is reported as native.
  if (r.tracks(id)) {
    if (native != nullptr) *native = true;
    return nullptr;
  }
  if (const auto found = refused(); found != r.refusals.end()) {
    if (refusal != nullptr) *refusal = found->second;
    // A refusal is delivered once; a later call for the id no longer finds it.
    r.refusals.erase(found);
    return nullptr;
  }
  const auto found = r.pending.find(id);
  if (found == r.pending.end()) return nullptr;
  std::shared_ptr<ExportDriver> driver = std::move(found->second);
  r.pending.erase(found);
  // Still under the lock, so the expiry thread cannot run between the removal and the mark.
  driver->markAttached();
  return driver;
}

}  // namespace tessaro::audio_engine::video
