/*
 * Starts the plug-in host process, carries messages between it and the lanes, and watches it for
 * failure. Frames on route 0 belong to the control channel; other routes lead to the lane
 * registered under that number. spawnHelper gives each process a new generation, by which
 * callbacks from an earlier channel are told apart. The supervisor thread pings the process,
 * checks the lanes' progress in shared memory and ticks the lanes; on trouble failHelper kills the
 * process, tells the lanes and leaves a pending failure. Threads start only after the first
 * process has said hello.
 */
#include "effects/pluginhost/client/plugin_host.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/foundation/vocabulary/plugin_host_options.h"

namespace tessaro {
namespace {

namespace ch = channel;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

}  // namespace

// Any value not listed, not only a crash event, reads as "crashed".
juce::String pluginHostEventTypeName(std::int32_t type) {
  switch (type) {
    case PluginHostEvent::Reloading: return "reloading";
    case PluginHostEvent::Recovered: return "recovered";
    case PluginHostEvent::Bypassed: return "bypassed";
    default: return "crashed";
  }
}

// Codes above 128 stand for death by a signal: 139 gives signal 11, while 3 is a plain exit code.
juce::String PluginHost::exitText(int code) {
  if (code > 128) return "was killed by signal " + juce::String(code - 128);
  return "exited with code " + juce::String(code);
}

// Made to be appended to a failure reason, so it brings its own leading comma or space. Without a
// plug-in name it is empty and the reason stands alone.
juce::String PluginHost::culpritText(const Culprit& culprit) {
  if (culprit.pluginName.isEmpty()) return {};
  switch (culprit.kind) {
    case ProcessedLast: return ", " + culprit.pluginName + " processed last";
    case WasLoading: return " while " + culprit.pluginName + " was loading";
    case WasProcessing: return " while " + culprit.pluginName + " was processing";
    default: return {};
  }
}

juce::String PluginHost::stateName(std::int32_t value) {
  switch (value) {
    case Running: return "running";
    case Recovering: return "recovering";
    case BypassedState: return "bypassed";
    case Idle: return "idle";
    default: return "stopped";
  }
}

juce::String PluginHost::restartKindName(std::int32_t value) {
  switch (value) {
    case CrashRestart: return "crash";
    case RequestedRestart: return "restart";
    case RecycleRestart: return "recycle";
    default: return "none";
  }
}

PluginHost::PluginHost(Config config_) : config(std::move(config_)) {}

// Both threads are joined before the quit message goes out, so the supervisor cannot take this
// wanted exit for a failure.
PluginHost::~PluginHost() {
  {
    // Set under the mutex the supervisor sleeps with, so that the change cannot fall between its
    // check and its sleep and be missed.
    std::lock_guard<std::mutex> lock(supervisorMutex);
    stopping = true;
  }
  wakeCondition.notify_all();
  if (supervisorThread.joinable()) supervisorThread.join();
  if (recoveryThread.joinable()) recoveryThread.join();
  sendQuit();
  watchdog.clear();
}

void PluginHost::setEventCallback(std::function<void(const PluginHostEvent&)> callback) {
  eventCallback = std::move(callback);
}

// Makes the shared region, then the process that is given it, then the threads. On failure no
// thread has been started and error holds the reason.
bool PluginHost::start(juce::String& error) {
  // The slot tables hold kMaxLaneSlots entries, so more lanes could not be tracked.
  if (config.maxLanes > kMaxLaneSlots) {
    error = "The shared memory region is not usable";
    return false;
  }
  std::string regionError;
  region = SharedMemoryRegion::create(regionSizeFor(config.maxLanes), regionError);
  if (!region) {
    error = regionError;
    return false;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(region->data());
  // The region must start on a 64-byte boundary and hold all lanes before anything is written into
  // it.
  if (region->data() == nullptr || base % 64 != 0 || region->size() == 0 ||
      region->size() < regionSizeFor(config.maxLanes)) {
    error = "The shared memory region is not usable";
    region.reset();
    return false;
  }
  regionView = initSharedRegion(region->data(), region->size(), config.maxLanes, std::uint32_t(epoch.load()));
  if (!spawnHelper(error)) return false;
  state = Running;
  resetMemoryAccounting();
  supervisorThread = std::thread([this] {
    pthread_setname_np(pthread_self(), "Plugin host sup");
    supervise();
  });
  recoveryThread = std::thread([this] {
    pthread_setname_np(pthread_self(), "Plugin host rec");
    recoveryLoop();
  });
  return true;
}

// Starts one process and returns true once it has said hello with a matching build. The process
// learns from its arguments which inherited descriptors are its channel and its region. The region
// is kept from one process to the next, so only the channel is made new here.
bool PluginHost::spawnHelper(juce::String& error) {
  // Two one-way pipes: engineWrite to hostRead for requests, hostWrite to engineRead for replies.
  // If a step fails, the handles close themselves on return.
  OwnedHandle hostRead, engineWrite, engineRead, hostWrite;
  if (!createPipe(hostRead, engineWrite, error) || !createPipe(engineRead, hostWrite, error)) return false;
  const OwnedHandle regionHandle = duplicateInheritable(region->nativeHandle(), error);
  if (!regionHandle) return false;

  SpawnOptions options;
  options.executable = config.hostPath;
  options.arguments = config.hostArguments;
  options.arguments.add(host_options::pluginHostChannel + juce::String(hostRead.get()) + "," +
                        juce::String(hostWrite.get()));
  options.arguments.add(host_options::pluginHostRegion + juce::String(regionHandle.get()) + ":" +
                        juce::String(juce::int64(region->size())));
  options.inheritedHandles = {{hostRead.get(), -1}, {hostWrite.get(), -1}, {regionHandle.get(), -1}};
  std::string spawnError;
  std::optional<SpawnedProcess> child = SpawnedProcess::spawn(options, spawnError);
  // The child has its own copies now; the engine's go when this function ends.
  if (!child) {
    error = "Cannot start the plugin host: " + juce::String(spawnError);
    return false;
  }
  const std::uint32_t childPid = child->processId();
  // Only the engine's two ends move into the channel. The host's ends close on return, as they
  // must: while the engine kept a copy of hostWrite, the pipe would not report its end when the
  // process dies.
  auto newChannel = std::make_shared<MessageChannel>(std::move(engineRead), std::move(engineWrite), false);
  std::int32_t spawnGeneration = 0;
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    process = std::move(child);
    channel = newChannel;
    // From here on, callbacks of an earlier channel carry an old number and are ignored.
    spawnGeneration = ++generation;
    channelClosed = false;
    // Counts as an answer, so that silence is not measured from the previous process.
    lastAnswer = nowMs();
  }
  // Started only after the generation is stored, because the callbacks compare theirs with it from
  // the first frame on.
  newChannel->start([this, spawnGeneration](MessageChannel::Frame& frame) { onControlFrame(spawnGeneration, frame); },
                    [this, spawnGeneration] { onChannelClosed(spawnGeneration); });

  bool helloArrived = false;
  juce::String helloBuildId;
  {
    std::unique_lock<std::mutex> lock(helloMutex);
    // Ends at the hello, at a closed channel or at the time-out, so a process that dies at once
    // does not cost the full wait.
    helloCondition.wait_for(lock, std::chrono::milliseconds(config.helloTimeoutMs),
                            [&] { return helloGeneration == spawnGeneration || channelClosed.load(); });
    // A hello left from an earlier process carries another generation and does not count.
    helloArrived = helloGeneration == spawnGeneration;
    helloBuildId = receivedBuildId;
  }
  // Kills the process under channelMutex but stops the channel after releasing it, as sendQuit and
  // failHelper do.
  const auto dropHost = [&] {
    std::shared_ptr<MessageChannel> dropped;
    {
      std::lock_guard<std::mutex> lock(channelMutex);
      if (process) process->kill();
      dropped = std::move(channel);
    }
    if (dropped) dropped->stop();
  };
  if (helloArrived) {
    // The build is compared only if both sides know theirs. A hello without an id gives an empty
    // text, which fails against a known build and is reported as "none".
    const bool sameBuild = helloBuildId == config.expectedBuildId || helloBuildId == kUnknownBuildIdentity ||
                           config.expectedBuildId == kUnknownBuildIdentity;
    if (!sameBuild) {
      error = "The plugin host is from another fxrack build (" + (helloBuildId.isEmpty() ? "none" : helloBuildId) +
              ", the library is " + config.expectedBuildId + ")";
      dropHost();
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(channelMutex);
      pid = std::int32_t(childPid);
      // The supervisor pings and ticks only while this is set, so it leaves a process alone that
      // has not passed the checks above.
      running = true;
      lastAnswer = nowMs();
    }
    TSO_LOG(LogLevel::Info, "Plugin host started, pid " + juce::String(childPid) + ", epoch " + juce::String(epoch.load()));
    // A new process knows nothing of an earlier request to hide editors, so it is repeated. The
    // mutex is kept over the send: a concurrent setPluginEditorsHidden is either seen here or
    // sends its own message afterwards.
    std::lock_guard<std::mutex> lock(editorsMutex);
    if (editorsHidden) sendControl(ch::setPluginEditorsHidden, [](Message& m) { m.setProperty(ch::hidden, true, nullptr); });
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    // Asked without waiting, to tell a process that has exited from one that runs but gave no
    // hello.
    const std::optional<int> code = process ? process->wait(0) : std::nullopt;
    error = "The plugin host did not start: " + (code ? exitText(*code) : juce::String("no reply"));
  }
  dropHost();
  return false;
}

// Runs for each frame of a channel. Lane frames are passed on undecoded; on the control route only
// the hello is acted on, and a pong has done its work by updating lastAnswer.
void PluginHost::onControlFrame(std::int32_t spawnGeneration, MessageChannel::Frame& frame) {
  // Every frame is a sign of life: the host answers pings on its message thread, which a long
  // request (a large state) holds for a while, and its reply comes before the queued pongs.
  if (spawnGeneration == generation.load()) lastAnswer = nowMs();
  if (frame.route != 0) {
    // Held during the delivery, so that removeLane cannot take the lane away while it handles the
    // frame.
    std::lock_guard<std::mutex> lock(lanesMutex);
    const auto lane = lanes.find(std::uint32_t(frame.route));
    if (lane != lanes.end()) lane->second->receiveFrame(frame.payload);
    return;
  }
  const std::optional<Message> message = readMessage(frame.payload);
  if (!message) return;
  if (message->getType() == ch::hello) {
    {
      std::lock_guard<std::mutex> lock(helloMutex);
      // Stored together with the build id under one lock, so that spawnHelper reads a pair from
      // the same process.
      helloGeneration = spawnGeneration;
      receivedBuildId = message->getProperty(ch::buildId).toString();
    }
    helloCondition.notify_all();
  }
}

void PluginHost::onChannelClosed(std::int32_t spawnGeneration) {
  // An old channel closing late must not mark the new process as gone.
  if (spawnGeneration != generation.load()) return;
  {
    // spawnHelper waits on this mutex, so setting the flag under it keeps the wake-up from being
    // missed.
    std::lock_guard<std::mutex> lock(helloMutex);
    channelClosed = true;
  }
  helloCondition.notify_all();
  // The supervisor looks at once instead of at its next round, so that lanes get their host back
  // sooner.
  wakeCondition.notify_all();
}

// Returns a shared copy, so that callers send without holding channelMutex and the channel object
// survives being replaced during the send.
std::shared_ptr<MessageChannel> PluginHost::currentChannel() {
  std::lock_guard<std::mutex> lock(channelMutex);
  return channel;
}

// Sends on route 0. With no process there is no channel and the message is dropped, so a setting
// that must survive a restart has to be remembered by the caller.
void PluginHost::sendControl(const juce::Identifier& type, const std::function<void(Message&)>& fill) {
  Message message = newMessage(type);
  if (fill) fill(message);
  if (const std::shared_ptr<MessageChannel> target = currentChannel()) target->send(0, toPayload(message));
}

void PluginHost::sendQuit() {
  std::shared_ptr<MessageChannel> closing;
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    running = false;
    closing = std::move(channel);
    if (process) {
      if (closing) {
        closing->trySend(toPayload(newMessage(ch::quit)));
        // Gives the process up to one second to leave by itself before it is killed. Without a
        // channel it cannot be asked, so it is killed at once.
        process->wait(1000);
      }
      process->kill();
    }
  }
  if (closing) closing->stop();
}

// Takes lifecycleMutex before lanesMutex, the order that removeLane and the supervisor also
// follow; the reverse order could deadlock.
std::uint32_t PluginHost::addLane(Lane& lane) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  std::lock_guard<std::mutex> lock(lanesMutex);
  const std::uint32_t route = nextRoute++;
  lanes[route] = &lane;
  return route;
}

void PluginHost::removeLane(std::uint32_t route, const std::function<void()>& finalStep) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  // Runs while the lane is still registered and lanesMutex is free, so replies can still reach the
  // lane during its last exchange. lifecycleMutex keeps the supervisor from ticking it meanwhile.
  if (finalStep) finalStep();
  std::lock_guard<std::mutex> lock(lanesMutex);
  lanes.erase(route);
}

bool PluginHost::sendFrame(std::uint32_t route, const juce::MemoryBlock& payload, const std::vector<int>& handles) {
  const std::shared_ptr<MessageChannel> target = currentChannel();
  return target != nullptr && target->send(std::int32_t(route), payload, handles);
}

// Hands out the lowest free slot, or -1 when none is left. Quarantined slots are passed over even
// though nobody uses them.
std::int32_t PluginHost::acquireLaneSlot() {
  std::lock_guard<std::mutex> lock(slotMutex);
  for (std::uint32_t i = 0; i < config.maxLanes && i < kMaxLaneSlots; ++i) {
    if (slotInUse[i] || slotQuarantined[i]) continue;
    slotInUse[i] = true;
    return std::int32_t(i);
  }
  return -1;
}

void PluginHost::releaseLaneSlot(std::int32_t slot, bool clean) {
  std::lock_guard<std::mutex> lock(slotMutex);
  if (slot < 0 || std::uint32_t(slot) >= config.maxLanes || std::uint32_t(slot) >= kMaxLaneSlots) return;
  slotInUse[std::size_t(slot)] = false;
  // A slot not released cleanly is set aside: if slot 2 comes back with clean false, the next
  // acquire skips it and may return 3.
  slotQuarantined[std::size_t(slot)] = !clean;
}

LaneSlot* PluginHost::slotAddress(std::int32_t slot) const noexcept { return regionView.slot(slot); }

// 0 is not given out as a token. When the counter wraps, the value after 4294967295 is 0, so a
// second step is taken and 1 is returned.
std::uint32_t PluginHost::nextRequestToken() noexcept {
  std::uint32_t token = requestTokenCounter.fetch_add(1);
  if (token == 0) token = requestTokenCounter.fetch_add(1);
  return token;
}

void PluginHost::recordLiveBlockOutcome(std::int32_t outcome, double catchUpWaitMs) noexcept {
  // Late (3), no free cell (2), and every other block that the host's part left dry: skipped (5),
  // rejected (6), given up while the host is away (8) or answered wrongly (9 to 11). Wet (0), no
  // block in flight yet (1), blocks abandoned by a reset (4) and invalid blocks (12) count nowhere.
  if (outcome == 3)
    ++liveLateBlocks;
  else if (outcome == 2)
    ++liveNoFreeCellBlocks;
  else if (outcome == 5 || outcome == 6 || (outcome >= 8 && outcome <= 11))
    ++liveHelperDryBlocks;
  double longest = longestCatchUpWaitMs.load();
  // A failed exchange reloads longest, so the loop ends once the stored value is at least as
  // large. With 2 stored and threads bringing 3 and 5, the result is 5 in either order.
  while (catchUpWaitMs > longest && !longestCatchUpWaitMs.compare_exchange_weak(longest, catchUpWaitMs)) {
  }
}

PluginHost::LiveCounters PluginHost::getLiveCounters() const noexcept {
  return {liveLateBlocks.load(), liveHelperDryBlocks.load(), liveNoFreeCellBlocks.load()};
}

std::int32_t PluginHost::getWorkgroupJoins() {
  std::lock_guard<std::mutex> lock(lanesMutex);
  std::int32_t joined = 0;
  // A lane without a slot address is skipped; the others count when their slot's word is exactly
  // 1.
  for (const auto& [route, lane] : lanes)
    if (const LaneSlot* slot = slotAddress(lane->slotIndex()))
      joined += sharedLoadSigned(slot->workgroupState) == 1 ? 1 : 0;
  return joined;
}

PluginHost::LastRestart PluginHost::getLastRestart() {
  std::lock_guard<std::mutex> lock(statusMutex);
  return lastRestart;
}

void PluginHost::setPluginEditorsHidden(bool hidden) {
  // Held over the send, so that the stored setting and the last message sent agree when two
  // threads call this at once.
  std::lock_guard<std::mutex> lock(editorsMutex);
  editorsHidden = hidden;
  sendControl(ch::setPluginEditorsHidden, [hidden](Message& m) { m.setProperty(ch::hidden, hidden, nullptr); });
}

void PluginHost::bringPluginEditorsToFront() { sendControl(ch::bringPluginEditorsToFront); }

void PluginHost::notifyWorkgroupChanged() { sendControl(ch::workgroupChanged); }

// Copies the pointers so that the caller can work without lanesMutex. The list does not keep the
// lanes alive.
std::vector<PluginHost::Lane*> PluginHost::laneList() {
  std::lock_guard<std::mutex> lock(lanesMutex);
  std::vector<Lane*> list;
  for (const auto& [route, lane] : lanes) list.push_back(lane);
  return list;
}

// One round at least every 20 ms, sooner when woken. Pings and checks come first; lanes are ticked
// only if they found nothing wrong and the state is Running. While no process is running, a round
// does nothing but note the generation.
void PluginHost::supervise() {
  double nextPing = 0.0;
  std::uint32_t pingCounter = 0;
  std::int32_t generationSeen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(supervisorMutex);
      if (stopping) return;
      wakeCondition.wait_for(lock, std::chrono::milliseconds(20));
      if (stopping) return;
    }
    try {
      const std::int32_t current = generation.load();
      // Progress noted for the previous process says nothing about the new one and could make a
      // lane look stalled.
      if (current != generationSeen) watchdog.clear();
      if (running) {
        if (const std::optional<juce::String> reason = pingOnce(nowMs(), pingCounter, nextPing)) {
          failHelper(*reason);
        } else if (state == Running) {
          // Only tried: adding or removing a lane may take long, and waiting for it would delay
          // the pings. The lanes then miss one tick.
          std::unique_lock<std::mutex> lifecycle(lifecycleMutex, std::try_to_lock);
          if (lifecycle.owns_lock()) {
            std::lock_guard<std::mutex> lock(lanesMutex);
            for (const auto& [route, lane] : lanes) lane->tick();
          }
          // Releases lifecycleMutex before the idle check, which runs without it.
          lifecycle = {};
          checkIdleAndRecycle(nowMs());
        }
      }
      generationSeen = current;
    } catch (const std::exception& e) {
      // An exception here must not end the application: the host is treated as failed.
      TSO_LOG(LogLevel::Error, "The plugin host supervisor failed: " + juce::String(e.what()));
      failHelper("The plugin host supervisor failed: " + juce::String(e.what()));
    }
  }
}

// Returns the reason why the process counts as failed, or nothing. The cheap certain signs, a
// closed channel or an exit, come before the judgement by silence and by lane progress.
std::optional<juce::String> PluginHost::pingOnce(double now, std::uint32_t& pingCounter, double& nextPing) {
  std::shared_ptr<MessageChannel> target;
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channel == nullptr || channelClosed || !channel->isOpen()) {
      // The channel may close shortly before the exit can be read, so up to 100 ms are spent to
      // report an exit code instead of a closed channel.
      const std::optional<int> code = process ? process->wait(100) : std::nullopt;
      return "The plugin host " + (code ? exitText(*code) : juce::String("closed its channel"));
    }
    if (const std::optional<int> code = process ? process->wait(0) : std::nullopt)
      return "The plugin host " + exitText(*code);
    target = channel;
  }
  if (now >= nextPing) {
    ++pingCounter;
    Message ping = newMessage(ch::hostPing);
    ping.setProperty(ch::sequence, juce::int64(pingCounter), nullptr);
    target->trySend(toPayload(ping));
    nextPing = now + config.pingIntervalMs;
  }
  std::uint64_t pending = 0;
  {
    std::lock_guard<std::mutex> lock(lanesMutex);
    for (const auto& [route, lane] : lanes) pending += lane->pendingReplyCount();
  }
  // A host with work pending, such as a long load, may be silent for longer, so its own limit
  // applies as soon as a single reply is outstanding in any lane.
  const double timeout = pending == 0 ? config.idleAnswerTimeoutMs : config.busyAnswerTimeoutMs;
  // Measured from the last frame of any kind, not from the pong to a particular ping. A frame
  // arriving after now was taken makes this negative, which passes.
  const double silence = now - lastAnswer.load();
  if (silence > timeout)
    return "The plugin host stopped answering for " + juce::String(juce::roundToInt(silence)) + " ms";
  return checkLaneWatchdog(now);
}

// Finds a lane that has blocks submitted but whose progress word stands still. Records are kept by
// slot index, and each holds the last progress seen and when.
std::optional<juce::String> PluginHost::checkLaneWatchdog(double now) {
  std::lock_guard<std::mutex> lock(lanesMutex);
  const std::uint32_t currentEpoch = std::uint32_t(epoch.load());
  for (const auto& [route, lane] : lanes) {
    const std::int32_t index = lane->slotIndex();
    const LaneSlot* slot = slotAddress(index);
    if (slot == nullptr) continue;
    bool busy = false;
    for (const AudioCell& cell : slot->cells)
      busy |= sharedLoad(cell.state) == std::uint32_t(CellState::Submitted) && sharedLoad(cell.epoch) == currentEpoch;
    WatchdogRecord& record = watchdog[index];
    const std::uint32_t progress = sharedLoad(slot->progress);
    // A new record has since 0, so a lane's first round only takes the time. With a limit of 500
    // ms, progress last noted at 1000 fails in the first round after 1500.
    if (busy && progress == record.progress && record.since != 0.0) {
      if (now - record.since > config.laneWatchdogMs)
        return "A plugin host lane made no progress for " + juce::String(juce::roundToInt(now - record.since)) + " ms";
      // Leaves the record alone, so that the time keeps counting from the last progress.
      continue;
    }
    // An idle lane also restarts its time, so a pause without blocks is not held against it.
    record = {progress, now};
  }
  return std::nullopt;
}

// Asks each lane which plug-in it suspects and keeps the one with the highest kind. On a tie the
// lane with the lower route wins, because only a greater kind replaces the find.
PluginHost::Culprit PluginHost::findCulprit() {
  std::lock_guard<std::mutex> lock(lanesMutex);
  const std::uint32_t token = regionView.empty() ? 0 : sharedLoad(regionView.header->activeRequestToken);
  Culprit found;
  for (const auto& [route, lane] : lanes) {
    const Culprit candidate = lane->culprit(slotAddress(lane->slotIndex()), token);
    if (candidate.pluginName.isNotEmpty() && candidate.kind > found.kind) found = candidate;
  }
  return found;
}

// Ends the running process and records why. The lanes are told after the channel has been taken
// away, so anything they then try to send fails at once.
void PluginHost::failHelper(const juce::String& reason) {
  const double at = nowMs();
  // Looked up first, from the request token and slots as the process left them, before the lanes
  // are told of the loss.
  const Culprit culprit = findCulprit();
  std::shared_ptr<MessageChannel> closing;
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    // Only the caller that turns this flag off goes on, so a failure noticed twice is handled
    // once.
    if (!running.exchange(false)) return;
    if (process) process->kill();
    closing = std::move(channel);
  }
  if (closing) closing->stop();
  {
    std::lock_guard<std::mutex> lock(lanesMutex);
    for (const auto& [route, lane] : lanes) lane->hostLost();
  }
  TSO_LOG(LogLevel::Error, reason + culpritText(culprit));
  {
    std::lock_guard<std::mutex> lock(supervisorMutex);
    // A crash replaces a waiting restart of another kind, but not an earlier crash, whose reason
    // and culprit are kept.
    if (!pendingFailure || pendingFailure->kind != Crash) pendingFailure = Failure{reason, culprit, at, Crash};
  }
  wakeCondition.notify_all();
}

// A given path wins over the environment variable. The result is an existing file that this
// process may execute; otherwise error says which step failed.
std::optional<juce::File> resolvePluginHostPath(const juce::String& given, juce::String& error) {
  juce::String path = given;
  if (path.isEmpty() && std::getenv("TSO_PLUGIN_HOST_PATH") != nullptr) {
    const std::optional<juce::String> set = environmentText("TSO_PLUGIN_HOST_PATH");
    if (!set) {
      error = "The environment variable TSO_PLUGIN_HOST_PATH is not UTF-8 text";
      return std::nullopt;
    }
    path = *set;
  }
  // Also reached when the variable is set but empty, which is treated like one that is not set.
  if (path.isEmpty()) {
    error = "No plugin host path given, and the environment variable TSO_PLUGIN_HOST_PATH is not set";
    return std::nullopt;
  }
  juce::String reason;
  const std::optional<juce::File> resolved = pathFile(path, &reason);
  if (!resolved) {
    error = "The plugin host path does not resolve (" + reason + "): " + path;
    return std::nullopt;
  }
  const juce::File& file = *resolved;
  // Comes before the permission check, because a directory can pass X_OK too.
  if (!file.existsAsFile()) {
    error = "The plugin host executable was not found: " + file.getFullPathName();
    return std::nullopt;
  }
  if (::access(file.getFullPathName().toRawUTF8(), X_OK) != 0) {
    error = "The plugin host is not executable: " + file.getFullPathName();
    return std::nullopt;
  }
  return file;
}

}  // namespace tessaro
