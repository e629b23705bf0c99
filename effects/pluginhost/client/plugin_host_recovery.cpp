// What the plug-in host supervisor does once the host has to change: recovery after a crash or hang,
// restarts on request, starts on demand, idle exits, recycles of a host left large, and the bypass
// after repeated crashes. All of it runs on the recovery thread, one failure at a time.
#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/process/process_memory_usage.h"
#include "effects/pluginhost/client/plugin_host.h"

namespace tessaro {
namespace {

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Rounds to the nearest binary megabyte, so 268435456 bytes gives "256 MB".
juce::String megabytes(std::uint64_t bytes) { return juce::String(juce::roundToInt(double(bytes) / 1048576.0)) + " MB"; }

constexpr int kMaxRestoreWorkers = 16;
constexpr double kRecycleRetryMs = 2000.0;
constexpr int kRestoreFailureWaitMs = 2000;
const char* const kLaneNotRestored = "A lane could not be restored in the plugin host";

}  // namespace

PluginHost::PluginLoadScope::PluginLoadScope(PluginHost& host_) : host(host_) {
  // exitIdle checks the load count and switches the state to Idle under this same mutex. Either it
  // sees this load and keeps the host, or the load sees Idle here and asks for a start.
  std::lock_guard<std::mutex> lock(host.loadScopeMutex);
  ++host.loadsInProgress;
  if (host.state == Idle) host.postRequest(StartOnDemand, "a plugin loads");
}

PluginHost::PluginLoadScope::~PluginLoadScope() {
  std::lock_guard<std::mutex> lock(host.loadScopeMutex);
  --host.loadsInProgress;
}

// The first request wins: while a failure is waiting for the recovery thread, a new one is dropped
// and the result is false. It takes supervisorMutex, so the caller must not hold that lock.
bool PluginHost::postRequest(std::int32_t kind, const juce::String& reason) {
  {
    std::lock_guard<std::mutex> lock(supervisorMutex);
    if (pendingFailure) return false;
    pendingFailure = Failure{reason, {}, nowMs(), kind};
  }
  wakeCondition.notify_all();
  return true;
}

void PluginHost::requestRestart() {
  {
    std::lock_guard<std::mutex> lock(supervisorMutex);
    // Earlier crashes no longer count towards the bypass after a request from outside, though the
    // total in crashCount stays.
    crashTimes.clear();
    // A waiting idle exit, recycle or start gives way to the restart. A waiting crash stays,
    // because it restarts the host anyway and carries the reason and culprit.
    if (!pendingFailure || pendingFailure->kind != Crash)
      pendingFailure = Failure{"restart requested", {}, nowMs(), RestartRequested};
  }
  wakeCondition.notify_all();
}

void PluginHost::raise(const PluginHostEvent& event) {
  if (eventCallback) eventCallback(event);
}

void PluginHost::recoveryLoop() {
  std::unique_lock<std::mutex> lock(supervisorMutex);
  while (!stopping) {
    wakeCondition.wait(lock, [this] { return stopping.load() || pendingFailure.has_value(); });
    if (stopping) return;
    Failure failure = std::move(*pendingFailure);
    // Moving the value out leaves the optional engaged, so it has to be reset. Otherwise the loop
    // would handle the same failure again and postRequest would refuse new ones.
    pendingFailure.reset();
    // recover takes supervisorMutex itself, and other threads must be able to post a failure while
    // it runs.
    lock.unlock();
    try {
      recover(std::move(failure));
    } catch (const std::exception& e) {
      // An exception here must not end the application: the host is treated as failed.
      TSO_LOG(LogLevel::Error, "The plugin host recovery failed: " + juce::String(e.what()));
      failHelper("The plugin host recovery failed: " + juce::String(e.what()));
    }
    lock.lock();
  }
}

void PluginHost::recover(Failure failure) {
  if (failure.kind == IdleExit) {
    exitIdle();
    return;
  }
  if (failure.kind == StartOnDemand && running) return;
  // Read before the host is told to quit, because currentMemoryBytes gives 0 once the host no
  // longer runs. The recycle log line needs the old size.
  const std::uint64_t before = currentMemoryBytes();
  if (failure.kind == Recycle) {
    // The request was posted from another thread some time ago, so its conditions are checked
    // again here.
    if (state != Running || !running || !hostIsLarge()) return;
    if (!prepareRecycle()) {
      // The old host goes on running. Posting the request cleared pluginRemoved, so it is set
      // again, and checkIdleAndRecycle may ask once more after 2 seconds.
      recycleNotBefore = nowMs() + kRecycleRetryMs;
      pluginRemoved = true;
      return;
    }
    sendQuit();
  }
  if (failure.kind == RestartRequested && running) {
    sendQuit();
    std::lock_guard<std::mutex> lock(lanesMutex);
    for (const auto& [route, lane] : lanes) lane->hostLost();
  }
  // Kept apart from failure, which is replaced when an attempt fails. The reported duration thus
  // covers all attempts: first failure at 1000, restored at 4500, gives 3500 ms.
  const double firstFailureAt = failure.at;
  // One pass per attempt to start a host. It ends with the lanes restored, the plug-ins bypassed
  // or the engine stopping; a failed attempt becomes the failure of the next pass.
  for (;;) {
    recordRestart(failure);
    const auto [giveUpNow, crashes] = countCrash(failure);
    if (failure.kind == Crash) {
      PluginHostEvent crashed;
      crashed.type = PluginHostEvent::Crashed;
      crashed.pluginName = failure.culprit.pluginName;
      crashed.reason = failure.reason + culpritText(failure.culprit);
      crashed.crashCount = crashes;
      raise(crashed);
    }
    if (giveUpNow) {
      giveUp(failure, crashes);
      return;
    }
    // Recycles and starts on demand raise no event. prepareRecycle has already set Recovering,
    // while a start on demand stays Idle until the spawn succeeds. A second load may then post
    // another start, which the check at the top drops if the host runs.
    if (failure.kind == Crash || failure.kind == RestartRequested) {
      state = Recovering;
      PluginHostEvent reloading;
      reloading.type = PluginHostEvent::Reloading;
      reloading.crashCount = crashes;
      raise(reloading);
    }
    // Each attempt gets its own epoch. It is written to the shared header, and the old request
    // token cleared, before the new process is spawned, so the host does not start with its
    // predecessor's values.
    const std::int32_t newEpoch = ++epoch;
    if (!regionView.empty()) {
      sharedStore(regionView.header->activeRequestToken, 0);
      sharedStore(regionView.header->epoch, std::uint32_t(newEpoch));
    }
    {
      std::lock_guard<std::mutex> lock(slotMutex);
      slotQuarantined.reset();
    }
    juce::String error;
    if (spawnHelper(error)) {
      state = Running;
      RestoreReport report;
      report.epoch = newEpoch;
      // running is read again because the host can die while lanes are being restored. The lanes'
      // events are raised on full success alone; those of a failed attempt are discarded.
      if (restoreLanes(report) && running) {
        for (const PluginHostEvent& event : report.events) raise(event);
        // Done after the restore, so the reloaded plug-ins become part of the baseline and later
        // growth is measured from there.
        resetMemoryAccounting();
        if (failure.kind == Recycle) {
          TSO_LOG(LogLevel::Info, "Plugin host recycled: " + megabytes(before) + " before, " +
                                      megabytes(currentMemoryBytes()) +
                                      " with the remaining plugins reloaded, epoch " + juce::String(newEpoch));
        } else if (failure.kind == Crash || failure.kind == RestartRequested) {
          const double duration = nowMs() - firstFailureAt;
          PluginHostEvent recovered;
          recovered.type = PluginHostEvent::Recovered;
          recovered.crashCount = crashes;
          recovered.durationMs = duration;
          raise(recovered);
          TSO_LOG(LogLevel::Info, "Plugin host recovered in " + juce::String(juce::roundToInt(duration)) +
                                      " ms, epoch " + juce::String(newEpoch));
        }
        return;
      }
      std::unique_lock<std::mutex> lock(supervisorMutex);
      // If the host died during the restore, its own failure may still arrive with a better reason
      // and culprit. After 2 seconds without one, a general failure is raised instead.
      wakeCondition.wait_for(lock, std::chrono::milliseconds(kRestoreFailureWaitMs),
                             [this] { return stopping.load() || pendingFailure.has_value(); });
      if (stopping) return;
      if (!pendingFailure) {
        lock.unlock();
        failHelper(kLaneNotRestored);
        lock.lock();
      }
      if (pendingFailure) {
        failure = std::move(*pendingFailure);
        pendingFailure.reset();
      } else {
        failure = Failure{kLaneNotRestored, {}, nowMs(), Crash};
      }
      continue;
    }
    TSO_LOG(LogLevel::Error, error);
    // A failed start counts as a crash and is retried at once. With the default limit of 3, one
    // crash and two failed starts inside the window end in the bypass.
    failure = Failure{error, {}, nowMs(), Crash};
  }
}

// Starts on demand leave the last restart as it was, since they replace no running host.
void PluginHost::recordRestart(const Failure& failure) {
  std::int32_t kind = NoRestart;
  if (failure.kind == Crash)
    kind = CrashRestart;
  else if (failure.kind == RestartRequested)
    kind = RequestedRestart;
  else if (failure.kind == Recycle)
    kind = RecycleRestart;
  else
    return;
  const juce::String reason = failure.reason + culpritText(failure.culprit);
  // failure.at comes from a counter without a calendar date, so its age is subtracted from the
  // wall clock. With the counter at 90000 and the failure at 88500, the restart is dated 1500 ms
  // ago.
  const std::int64_t unixMs = juce::Time::currentTimeMillis() - std::int64_t(nowMs() - failure.at);
  if (kind != CrashRestart) TSO_LOG(LogLevel::Info, "Plugin host restarting: " + reason);
  std::lock_guard<std::mutex> lock(statusMutex);
  lastRestart = {kind, reason, unixMs};
}

// Counts crashes in a sliding window that ends at this one. With 60000 ms and a limit of 3,
// crashes at 0, 30000 and 59000 give up. Had the third come at 61000, the first would have dropped
// out, leaving 2.
std::pair<bool, std::int32_t> PluginHost::countCrash(const Failure& failure) {
  if (failure.kind != Crash) return {false, 0};
  std::lock_guard<std::mutex> lock(supervisorMutex);
  ++crashCount;
  crashTimes.push_back(failure.at);
  while (!crashTimes.empty() && failure.at - crashTimes.front() > config.crashWindowMs) crashTimes.pop_front();
  const auto crashes = std::int32_t(crashTimes.size());
  return {crashes >= config.maxCrashes, crashes};
}

void PluginHost::giveUp(const Failure& failure, std::int32_t crashes) {
  state = BypassedState;
  {
    // The calls go over a list of pointers taken under lifecycleMutex, not under lanesMutex, as in
    // restoreLanes and prepareRecycle. Frames are delivered under the registry's lock, so holding
    // it through slow lane calls would hold them up.
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    for (Lane* lane : laneList()) lane->bypass();
  }
  const juce::String reason = juce::String(crashes) + " plugin host crashes within " +
                              juce::String(config.crashWindowMs / 1000) + " s" + culpritText(failure.culprit);
  TSO_LOG(LogLevel::Error, "Bypassing third-party plugins: " + reason);
  PluginHostEvent bypassed;
  bypassed.type = PluginHostEvent::Bypassed;
  bypassed.pluginName = failure.culprit.pluginName;
  bypassed.reason = reason;
  bypassed.allPlugins = true;
  bypassed.crashCount = crashes;
  raise(bypassed);
}

// Restores lanes in parallel. The threads draw indexes from a shared counter and each lane writes
// to its own report, so no lock is needed. The first failure stops further lanes from being taken,
// but restores under way finish.
bool PluginHost::restoreLanes(RestoreReport& report) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  const std::vector<Lane*> list = laneList();
  std::vector<RestoreReport> reports(list.size());
  for (RestoreReport& own : reports) own.epoch = report.epoch;
  std::atomic<std::size_t> nextLane{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (;;) {
      if (failed) return;
      const std::size_t index = nextLane.fetch_add(1);
      if (index >= list.size()) return;
      bool restored = false;
      // An exception that left a worker thread would end the process, so it counts as a lane that
      // was not restored.
      try {
        restored = list[index]->restore(reports[index]);
      } catch (const std::exception& e) {
        TSO_LOG(LogLevel::Error, "A lane restore failed: " + juce::String(e.what()));
      }
      if (!restored || !running) failed = true;
    }
  };
  std::vector<std::thread> workers;
  // The calling thread works too, so the loop starts at 1: 20 lanes give 15 extra threads, 3 lanes
  // give 2, and a single lane gives none.
  const std::size_t extra = std::min<std::size_t>(list.size(), kMaxRestoreWorkers);
  for (std::size_t i = 1; i < extra; ++i) {
    try {
      workers.emplace_back([&work] {
        // Linux allows 15 characters for a thread name, which this text fills exactly; a longer
        // one would be refused.
        pthread_setname_np(pthread_self(), "Plugin host res");
        work();
      });
    } catch (const std::system_error&) {
      break;  // the workers that exist do the work
    }
  }
  work();
  // The workers use this function's locals, so they must end before it returns. The reports are
  // then merged in lane order, whichever finished first.
  for (std::thread& worker : workers) worker.join();
  for (RestoreReport& own : reports)
    report.events.insert(report.events.end(), own.events.begin(), own.events.end());
  return !failed && running;
}

void PluginHost::checkIdleAndRecycle(double now) {
  bool hasPlugins = false, busy = false, offline = false, editor = false;
  std::uint64_t blockSum = 0;
  {
    std::lock_guard<std::mutex> lock(lanesMutex);
    for (const auto& [route, lane] : lanes) {
      const LaneActivity activity = lane->activity();
      hasPlugins |= activity.hasPlugins;
      busy |= activity.busy;
      offline |= activity.offlineRender;
      editor |= activity.editorShown;
      blockSum += activity.lastBlock;
    }
  }
  sampleMemory(busy);
  bool loading = busy;
  {
    std::lock_guard<std::mutex> lock(loadScopeMutex);
    loading |= loadsInProgress > 0;
  }
  // The sum of the lanes' last block numbers serves as a sign of audio activity: while it stays
  // the same, no new block is seen. The zero test sets the time on the first round.
  if (blockSum != lastBlockSum || lastBlockChange == 0.0) {
    lastBlockSum = blockSum;
    lastBlockChange = now;
  }
  if (!hasPlugins && !loading && !offline) {
    pluginRemoved = false;
    // Zero means not idle. With the default 5000 ms, a host idle since 10000 is asked to quit in
    // the first round at 15000 or later. An idleExitMs of 0 turns this off.
    if (idleSince == 0.0) {
      idleSince = now;
    } else if (config.idleExitMs > 0 && now - idleSince >= config.idleExitMs) {
      idleSince = 0.0;
      postRequest(IdleExit, "no plugins left");
    }
    return;
  }
  idleSince = 0.0;
  // The quiet time runs from the later of the last removal and the last block change, and is at
  // least 500 ms. With 1000 ms, a removal at 1000 and a block at 4000 allow a recycle from 5000.
  const double settle = std::max(500, config.recycleSettleMs);
  if (!pluginRemoved || offline || editor || loading || now < recycleNotBefore.load() ||
      now - std::max(lastRemoval.load(), lastBlockChange) < settle)
    return;
  if (hostIsLarge()) {
    // If another request is already waiting, the flag stays set and a later round tries again.
    if (postRequest(Recycle, "a removed plugin left the plugin host large")) pluginRemoved = false;
  } else {
    pluginRemoved = false;
  }
}

// Reads the plug-in states while the host still runs, then gives the host up if nothing has
// changed meanwhile. Up to the switch to Recovering, a false return leaves host and lanes working.
bool PluginHost::prepareRecycle() {
  std::uint64_t before = 0;
  {
    std::lock_guard<std::mutex> lock(lanesMutex);
    for (const auto& [route, lane] : lanes) before += lane->activity().lastBlock;
  }
  {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    for (Lane* lane : laneList()) {
      if (!lane->captureStates()) {
        TSO_LOG(LogLevel::Warn, "Plugin host not recycled: a plugin's state could not be read");
        return false;
      }
    }
  }
  // Held until the lanes are told, so no load can begin between this check and the state change.
  // It is taken before lanesMutex, the order exitIdle uses too.
  std::lock_guard<std::mutex> scope(loadScopeMutex);
  if (loadsInProgress > 0 || state != Running || !running) return false;
  std::lock_guard<std::mutex> lock(lanesMutex);
  std::uint64_t after = 0;
  for (const auto& [route, lane] : lanes) {
    const LaneActivity activity = lane->activity();
    if (activity.busy || activity.offlineRender || activity.editorShown) return false;
    after += activity.lastBlock;
  }
  // A block processed since the first sum may have changed a plug-in after its state was read, so
  // the recycle is put off.
  if (after != before) return false;
  state = Recovering;
  for (const auto& [route, lane] : lanes) lane->hostLost();
  return true;
}

void PluginHost::exitIdle() {
  {
    std::lock_guard<std::mutex> scope(loadScopeMutex);
    // A plug-in may have been loaded since the request was posted, so everything is checked again
    // under the locks before the state turns Idle.
    if (loadsInProgress > 0 || state != Running || !running) return;
    std::lock_guard<std::mutex> lock(lanesMutex);
    for (const auto& [route, lane] : lanes) {
      const LaneActivity activity = lane->activity();
      if (activity.hasPlugins || activity.busy || activity.offlineRender) return;
    }
    state = Idle;
    for (const auto& [route, lane] : lanes) lane->hostLost();
  }
  // Size and process id are taken before the quit for the log line; with pid at 0 the memory could
  // no longer be read.
  const std::uint64_t memory = currentMemoryBytes();
  const std::int32_t stoppedPid = pid.exchange(0);
  sendQuit();
  TSO_LOG(LogLevel::Info, "Plugin host " + juce::String(stoppedPid) + " quit: no plugins left (" + megabytes(memory) + ")");
}

std::uint64_t PluginHost::currentMemoryBytes() {
  if (!running) return 0;
  return processMemoryUsage(std::uint32_t(pid.load())).value_or(0);
}

void PluginHost::resetMemoryAccounting() {
  const std::uint64_t now = currentMemoryBytes();
  std::lock_guard<std::mutex> lock(memoryMutex);
  pendingBytes = 0;
  growthByPlugin.clear();
  lastLoadedPlugin.reset();
  baselineBytes = lastSampleBytes = now;
}

void PluginHost::sampleMemory(bool loading) {
  const std::uint64_t reading = currentMemoryBytes();
  std::lock_guard<std::mutex> lock(memoryMutex);
  // A smaller reading is ignored and the earlier peak kept, so memory that is freed and used again
  // is not counted twice. After 500 MB, a reading of 450 changes nothing and one of 520 adds 20.
  if (reading <= lastSampleBytes) return;
  // Growth during a load waits in pendingBytes until attributeLoadGrowth names the plug-in. Later
  // growth goes to the plug-in loaded last, or to the baseline when there is none.
  const std::uint64_t growth = reading - lastSampleBytes;
  lastSampleBytes = reading;
  if (loading)
    pendingBytes += growth;
  else if (lastLoadedPlugin && growthByPlugin.count(*lastLoadedPlugin) != 0)
    growthByPlugin[*lastLoadedPlugin] += growth;
  else
    baselineBytes += growth;
}

void PluginHost::attributeLoadGrowth(const juce::Uuid& pluginId) {
  std::lock_guard<std::mutex> lock(memoryMutex);
  growthByPlugin[pluginId] += pendingBytes;
  pendingBytes = 0;
  lastLoadedPlugin = pluginId;
}

void PluginHost::onPluginRemoved(const juce::Uuid& pluginId) {
  const std::uint64_t now = currentMemoryBytes();
  {
    std::lock_guard<std::mutex> lock(memoryMutex);
    // The plug-in's share leaves the expected total even if the process keeps the memory.
    // hostIsLarge looks for that gap.
    growthByPlugin.erase(pluginId);
    lastLoadedPlugin.reset();
    lastSampleBytes = now;
  }
  // Stored before the flag, so a supervisor round that sees pluginRemoved also sees the new time
  // and waits out the settle period.
  lastRemoval = nowMs();
  pluginRemoved = true;
}

// Compares real use with what baseline and present plug-ins explain. With 200 MB baseline, 100 MB
// of plug-ins and 256 MB slack, 600 MB is large and 550 is not. A slack of 0 turns recycling off,
// and an unreadable size, taken as 0, never counts as large.
bool PluginHost::hostIsLarge() {
  if (config.recycleSlackBytes == 0) return false;
  const std::uint64_t memory = currentMemoryBytes();
  std::lock_guard<std::mutex> lock(memoryMutex);
  std::uint64_t attributed = baselineBytes + pendingBytes;
  for (const auto& [id, bytes] : growthByPlugin) attributed += bytes;
  return attributed + config.recycleSlackBytes < memory;
}

}  // namespace tessaro
