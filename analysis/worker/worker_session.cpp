/*
 * Holds the session's control flow: modules are grouped into lanes by name, host messages are
 * dispatched by their first byte, and run polls running_ until a Shutdown message, a lost
 * connection or the watchdog clears it. Replies go through send, which serialises them under
 * sendMutex_; the Pong goes straight to the channel. Cancelling merely asks the modules to stop,
 * so run then waits a limited time for the work to end before it stops planners and lanes.
 */
#include "analysis/worker/worker_session.h"

#include <chrono>

#include "analysis/ipc/messages.h"
#include "analysis/worker/worker_session_state.h"

namespace tessaro::inference::worker {

// Readings are useful for differences; the value itself is not a time of day.
std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

WorkerSession::WorkerSession(WorkerSessionConfig config, std::int32_t fftBackend,
                             std::vector<std::unique_ptr<IModule>> modules, ModuleFactory factory)
    : config_(std::move(config)), fftBackend_(fftBackend), factory_(std::move(factory)) {
  for (std::unique_ptr<IModule>& module : modules) {
    // Null entries are dropped because name() is called on the module next, and cancelAll later
    // calls its instances without a test.
    if (!module) continue;
    const std::string name = module->name();
    if (lanes_.count(name) != 0) continue;  // the first instance of a name wins
    auto lane = std::make_unique<Lane>();
    lane->name = name;
    lane->instances.push_back(std::move(module));
    lanes_.emplace(name, std::move(lane));
  }
}

// The watchdog and the channel stop before the planners and lanes, the reverse of the order in
// which run starts them. If run returned early with work unfinished, the planners and lanes have
// not been stopped yet, and that happens here.
WorkerSession::~WorkerSession() {
  running_.store(false);
  watchdog_.stop();
  if (channel_) channel_->close();
  cancelAll();
  stopPlanners();
  stopLanes();
  watchdog_.stop();
}

std::vector<std::string> WorkerSession::laneNames() const {
  std::vector<std::string> names;
  for (const auto& [name, lane] : lanes_) names.push_back(name);
  return names;
}

std::int32_t WorkerSession::run() {
  logInfo("Registered {} lane(s)", lanes_.size());
  platform::os::NamedChannel pipe = ipc::connectToHostPipe(config_.pipeName);
  if (channel_) channel_->close();
  channel_ = std::make_unique<ipc::Channel>(std::move(pipe), *this);
  // The lanes start before the channel, so that a job arriving at once finds them started.
  startLanes();
  channel_->start();
  logInfo("Worker connected to pipe: {}", config_.pipeName);
  // Set before start, because the watchdog's loop reads the handler without a lock. The handler
  // runs on the watchdog's thread and so leaves the teardown to run, whose loop notices the
  // cleared flag within about 50 ms.
  watchdog_.setHandler([this] {
    logWarn("Watchdog timeout — exiting");
    exitCode_.store(2);
    running_.store(false);
    cancelAll();
  });
  watchdog_.start(config_.watchdogTimeoutMs);
  while (running_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watchdog_.stop();
  channel_->close();
  // Whatever stopped the session, nobody waits for results any more.
  cancelAll();
  // A cancelled module may take a while to react. Past stopGraceMs, run returns without stopping
  // planners or lanes, and leftWorkRunning_ records that work still goes on.
  if (!waitUntilIdle(std::chrono::milliseconds(config_.stopGraceMs))) {
    logWarn("Stopping while cancelled work still runs; it is left unfinished");
    leftWorkRunning_.store(true);
    return exitCode_.load();
  }
  stopPlanners();
  stopLanes();
  return exitCode_.load();
}

bool WorkerSession::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(busyMutex_);
  // The condition is tested before the wait and after each wake-up: an idle session returns true
  // at once, and a limit of 0 amounts to a single test.
  return busyChanged_.wait_for(lock, limit, [&] { return busy_ == 0; });
}

void WorkerSession::onMessage(std::span<const std::uint8_t> payload) {
  // The type is read from payload[0], so an empty message has to go first; it does not count as a
  // sign of life, whereas one of unknown type does.
  if (payload.empty()) return;
  watchdog_.touch();
  switch (static_cast<MessageType>(payload[0])) {
    case MessageType::Ping: {
      // Straight to the channel: its own send mutex orders the Pong against the other senders.
      const ipc::Payload pong = ipc::encodePong(ipc::pingValue(payload));
      if (channel_) channel_->send(pong);
      break;
    }
    case MessageType::InitModule: handleInitModule(payload); break;
    case MessageType::JobStart: handleJobStart(payload); break;
    case MessageType::Cancel: handleCancel(payload); break;
    case MessageType::Shutdown:
      logInfo("Shutdown requested");
      // The exit code is stored before running_ is cleared, since run may go on to return it as
      // soon as it sees the flag.
      exitCode_.store(0);
      running_.store(false);
      cancelAll();
      break;
    case MessageType::ReleaseMemory: handleReleaseMemory(); break;
    case MessageType::SetUser: handleSetUser(payload); break;
    default: logWarn("Unknown message type: {}", static_cast<int>(payload[0])); break;
  }
}

void WorkerSession::onDisconnected() {
  logWarn("Channel error — shutting down");
  exitCode_.store(1);
  running_.store(false);
}

// Answers whether a lane of that name exists; no model is loaded here, and the argument is merely
// logged.
void WorkerSession::handleInitModule(std::span<const std::uint8_t> payload) {
  const auto request = ipc::readInitModule(payload);
  if (!request) {
    logError("Invalid InitModule message");
    return;
  }
  logInfo("InitModule: {} → {}", request->name, request->argument);
  if (lanes_.count(request->name) != 0) {
    send(ipc::encodeInitModuleResult(true, request->name, ""));
  } else {
    send(ipc::encodeInitModuleResult(false, request->name, "Module not found: " + request->name));
  }
}

// Covers the stages a job can be in: the context's flag marks a job already known, a job still
// waiting is dropped and completed here, and instances working on it now are asked to stop.
void WorkerSession::handleCancel(std::span<const std::uint8_t> payload) {
  const auto jobId = ipc::readCancel(payload);
  if (!jobId) return;
  logInfo("Cancel requested for job {}", *jobId);
  std::shared_ptr<JobContext> job;
  {
    const std::lock_guard lock(activeJobsMutex_);
    // lock() yields null when the job's context is already gone; otherwise the shared pointer
    // keeps it alive after the mutex is released.
    if (const auto found = activeJobs_.find(*jobId); found != activeJobs_.end()) job = found->second.lock();
  }
  if (job) job->cancelled.store(true);
  if (dropWaitingJob(*jobId)) {
    // It had not been planned: nothing of it runs, and it is complete now.
    {
      const std::lock_guard lock(activeJobsMutex_);
      activeJobs_.erase(*jobId);
    }
    // Sent after activeJobsMutex_ is released, so that a slow write does not hold up other users
    // of the map.
    sendJobComplete(*jobId);
  }
  for (auto& [name, lane] : lanes_) {
    for (std::size_t i = 0; i < lane->instances.size(); ++i) {
      // The per-instance array may still be null, hence the first test. Comparing the id leaves
      // instances that are busy with other jobs alone.
      if (lane->currentJob && lane->currentJob[i].load() == *jobId) lane->instances[i]->cancel();
    }
  }
}

void WorkerSession::handleReleaseMemory() {
  {
    // The inner scope releases the cache's mutex before the lane mutexes are taken, so the two are
    // not held together.
    const std::lock_guard lock(decodeCacheMutex_);
    decodeCacheEntries_.clear();
  }
  std::size_t count = 0;
  for (auto& [name, lane] : lanes_) {
    if (!lane->releaseRequested) continue;
    for (std::size_t i = 0; i < lane->instances.size(); ++i) {
      lane->releaseRequested[i].store(true);
      ++count;
    }
    // The flags are set before the mutex is taken. A thread that tests them under this mutex and
    // then waits on wake is thus either asleep and woken, or sees the new value; without the lock
    // the notification could fall between its test and its sleep.
    const std::lock_guard lock(lane->mutex);
    lane->wake.notify_all();
  }
  logInfo("ReleaseMemory requested — {} module instance(s) will unload when idle", count);
}

void WorkerSession::handleSetUser(std::span<const std::uint8_t> payload) {
  if (!config_.onUserChanged) return;
  const auto user = ipc::readSetUser(payload);
  if (user) config_.onUserChanged(*user);
}

// Reaches idle instances too. IModule's default cancel just sets a request and returns, so the
// work may still be running afterwards.
void WorkerSession::cancelAll() {
  for (auto& [name, lane] : lanes_) {
    for (const std::unique_ptr<IModule>& instance : lane->instances) instance->cancel();
  }
}

void WorkerSession::send(const std::vector<std::uint8_t>& payload) {
  const std::lock_guard lock(sendMutex_);
  if (channel_) channel_->send(payload);
}

void WorkerSession::sendProgress(std::uint32_t jobId, const std::string& name, int percent) {
  // The one-byte cast relies on the 0 to 100 range that ProgressFunction promises; 300 would
  // arrive as 44.
  send(ipc::encodeProgress(jobId, static_cast<std::uint8_t>(percent), name));
}

void WorkerSession::sendModuleResult(std::uint32_t jobId, const std::string& module, const std::string& text) {
  send(ipc::encodeModuleResult(jobId, module, text));
}

void WorkerSession::sendModuleError(std::uint32_t jobId, const std::string& module, const std::string& message) {
  send(ipc::encodeModuleError(jobId, module, message));
}

void WorkerSession::sendJobComplete(std::uint32_t jobId) { send(ipc::encodeJobComplete(jobId)); }

}  // namespace tessaro::inference::worker
