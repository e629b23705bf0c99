#include "engine/video/export/driver/live_exports.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable videoThreadsChanged;
  std::vector<ExportDriver*> drivers;
  std::size_t videoThreads = 0;
  bool exiting = false;
};

// Never destroyed: exports may still come and go while the process's statics are torn down.
State& state() {
  static auto* live = new State;
  return *live;
}

}  // namespace

void LiveExports::add(ExportDriver* driver) {
  State& live = state();
  std::lock_guard lock(live.mutex);
  live.drivers.push_back(driver);
  if (live.exiting) driver->endForExit();
}

void LiveExports::remove(ExportDriver* driver) {
  State& live = state();
  std::lock_guard lock(live.mutex);
  live.drivers.erase(std::remove(live.drivers.begin(), live.drivers.end(), driver), live.drivers.end());
}

void LiveExports::videoThreadStarted() {
  State& live = state();
  std::lock_guard lock(live.mutex);
  ++live.videoThreads;
}

void LiveExports::videoThreadEnded() {
  State& live = state();
  {
    std::lock_guard lock(live.mutex);
    --live.videoThreads;
  }
  live.videoThreadsChanged.notify_all();
}

bool LiveExports::endAll(std::chrono::milliseconds bound) {
  State& live = state();
  std::unique_lock lock(live.mutex);
  live.exiting = true;
  // An export goes only through remove, which waits for the lock: each one here is whole.
  for (ExportDriver* driver : live.drivers) driver->endForExit();
  return live.videoThreadsChanged.wait_for(lock, bound, [&] { return live.videoThreads == 0; });
}

}  // namespace tessaro::audio_engine::video
