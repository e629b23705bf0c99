/*
 * Runs a lane's audio on a thread of its own: it takes the ready cells from the shared ring,
 * processes each block through the plug-in group and completes the cell with a status. Parameter
 * events come with a block or as stray events between blocks. While the gate or the restoring flag
 * keeps processing out, both kinds are held back, to be applied ahead of newer ones. The thread
 * starts at the end of construction and is joined in destruction before the process hook is
 * cleared.
 */
#include "effects/pluginhost/server/lane_runner.h"

#include <algorithm>

#include "effects/foundation/realtime/audio_thread_priority.h"
#include "effects/foundation/realtime/audio_workgroup.h"
#include "effects/foundation/realtime/spin_pause.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "platform/os/threads/thread_identity.h"

namespace ch = tessaro::channel;
using tessaro::sharedStore;

// The slot and the wake events are checked before the runner is built, so a failed request starts
// no thread: it returns null with the reason in error.
std::unique_ptr<LaneRunner> LaneRunner::create(const Message& request, std::vector<tessaro::OwnedHandle> handles,
                                               remote::Region region, PluginGroup& group, LaneGate& gate,
                                               PluginSlotTable& slots, juce::String& error) {
  const juce::int64 slotIndex = request.getProperty(ch::slotIndex);
  const auto epoch = std::uint32_t(juce::int64(request.getProperty(ch::epoch)));
  tessaro::LaneSlot* slot = region.slot(slotIndex);
  if (slot == nullptr) {
    error = "Invalid lane slot";
    return nullptr;
  }
  std::string eventError;
  std::optional<tessaro::WakeEventPair> events = tessaro::WakeEventPair::fromInherited(std::move(handles), eventError);
  if (!events) {
    error = eventError;
    return nullptr;
  }
  return std::unique_ptr<LaneRunner>(new LaneRunner(std::move(*events), region.header, slot, epoch, group, gate, slots,
                                                    bool(request.getProperty(ch::restoring))));
}

LaneRunner::LaneRunner(tessaro::WakeEventPair events_, tessaro::SharedRegionHeader* header_, tessaro::LaneSlot* slot_,
                       std::uint32_t epoch, PluginGroup& group_, LaneGate& gate_, PluginSlotTable& slots_,
                       bool restoring_)
    : events(std::move(events_)),
      header(header_),
      slot(slot_),
      ring(slot_, epoch, &tessaro::WakeEventPair::wakePeer, &events),
      group(group_),
      gate(gate_),
      slots(slots_),
      restoring(restoring_) {
  // Set before the thread starts, so that the first block already finds the hook in place.
  group.setProcessHook(&LaneRunner::processHook, this);
  thread = std::thread([this] { run(); });
}

LaneRunner::~LaneRunner() {
  // Set before the events are closed, so that the thread, once woken, sees it and leaves its loop.
  stop.store(true);
  // Ends the thread's wait at once instead of at its next time-out.
  events.close();
  if (thread.joinable()) thread.join();
  group.setProcessHook(nullptr, nullptr);
}

void LaneRunner::processHook(void* user, Plugin* plugin, int phase) {
  auto* self = static_cast<LaneRunner*>(user);
  for (const PluginSlotRecord& record : self->slots) {
    if (record.plugin.load(std::memory_order_acquire) != plugin) continue;
    // The generation counts in twos, which leaves the lowest bit to a phase of 0 or 1: generation
    // 5 in phase 1 is stored as 11. A record of generation 0 is not published.
    if (record.generation != 0) sharedStore(self->slot->currentPlugin, std::uint32_t(phase) + 2 * record.generation);
    return;
  }
}

void LaneRunner::run() {
  try {
    tessaro::platform::os::setCurrentThreadName("Plugin host lane");
  } catch (const std::system_error&) {
    // A thread without a name works the same.
  }
  sharedStore(slot->priorityState, tessaro::joinProAudioThreadClass() ? 1 : 2);
  const juce::ScopedNoDenormals noDenormals;
  bool streaming = false;
  while (!stop.load()) {
    const int joined = tessaro::joinAudioWorkgroup(nullptr);
    // A result of 0 is published as 1, a negative one as 2, and a positive code stays readable
    // above 1000: 22 becomes 1022.
    tessaro::sharedStoreSigned(slot->workgroupState, joined == 0 ? 1 : joined < 0 ? 2 : 1000 + joined);
    // A wait skipped here leaves the block's signal pending; the next wait takes it and finds
    // nothing, which costs one pass once the stream ends.
    if (!(streaming && spinForNextCell())) events.wait(kWaitMs);
    if (stop.load()) break;
    const int count = ring.collectReadyCells();
    streaming = false;
    for (int i = 0; i < count; ++i) {
      const int cell = ring.cellOrder(i);
      BlockContext context;
      ring.beginBlock(cell, context);
      // One cell the engine waits for is enough to make the next pass spin before it falls back to
      // a wait.
      streaming = streaming || ring.engineWaitsFor(cell);
      ring.completeCell(cell, processBlock(context));
    }
    // Runs on every pass, also after a time-out without cells, so that parameter changes arrive
    // while no blocks do.
    handleStrayEvents();
    ring.noteProgress();
    tessaro::sharedFetchAdd(header->hostLoopCount, 1);
  }
}

bool LaneRunner::spinForNextCell() const noexcept {
  // The limit in clock ticks: at 1,000,000,000 ticks a second, 50 microseconds would be 50,000
  // ticks.
  const std::int64_t end = juce::Time::getHighResolutionTicks() +
                           std::int64_t(kStreamSpinMicroseconds * 1e-6 * double(juce::Time::getHighResolutionTicksPerSecond()));
  while (!ring.hasSubmittedCell()) {
    if (stop.load(std::memory_order_relaxed) || juce::Time::getHighResolutionTicks() >= end) return false;
    tessaro::pauseWhileSpinning();
  }
  return true;
}

// The gate's scope lasts until the return, so it covers the events, the switches and the
// processing alike.
CellResult LaneRunner::processBlock(BlockContext& context) {
  const LaneGate::ProcessingScope scope(gate);
  const bool process = scope.isAdmitted() && !restoring.load();
  const bool reset = process && (context.resetNeeded || pendingReset);
  if (reset) playheadDelay.reset();
  // Skipped blocks are pushed too, so the delay's transport history has no gap. A reset has to
  // come first, or it would discard this block's entry.
  playheadDelay.pushBlock(context.transport, context.blockNumber);
  if (!process) {
    holdBack(context.events, context.eventCount);
    // Remembers a reset asked for by a skipped block until a block is processed.
    pendingReset = pendingReset || context.resetNeeded;
    return {tessaro::CellStatus::Skipped, 0};
  }
  // Held events go first, so that the newer value wins: 0.2 held and 0.7 in this block leaves the
  // parameter at 0.7.
  applyPendingEvents();
  for (int i = 0; i < context.eventCount; ++i) applyEvent(context.events[i]);
  applySwitches();
  if (reset) {
    pendingReset = false;
    group.resetProcessing();
  }
  playheadDelay.accumulateLatency(std::clamp(context.transport.engineLatency, 0, playheadDelay.getMaxLatency()));
  group.process(context.buffer, playheadDelay);
  return {tessaro::CellStatus::Processed, group.getLatency()};
}

// The generation finds the plug-in and its layout turns the index into a parameter id. An event
// whose generation matches no loaded plug-in, or whose index has no parameter, is dropped.
void LaneRunner::applyEvent(const tessaro::ParameterEvent& event) {
  for (const PluginSlotRecord& record : slots) {
    Plugin* plugin = record.plugin.load(std::memory_order_acquire);
    if (plugin == nullptr || record.generation != event.pluginGeneration) continue;
    const ParameterLayout* layout = plugin->getParameterLayout();
    const Parameter* parameter = layout == nullptr ? nullptr : layout->getParameter(event.parameterIndex);
    if (parameter != nullptr) plugin->setParameter(parameter->id, event.value);
    return;
  }
}

void LaneRunner::applyPendingEvents() {
  for (int i = 0; i < pendingCount; ++i) applyEvent(pendingEvents[std::size_t(i)]);
  pendingCount = 0;
}

void LaneRunner::applySwitches() {
  for (int j = 0; j < kPluginSlotRecords; ++j) {
    PluginSlotRecord& record = slots[std::size_t(j)];
    Plugin* plugin = record.plugin.load(std::memory_order_acquire);
    if (plugin == nullptr) continue;
    const tessaro::PluginWord word = slot->pluginWord(j);
    // A switch meant for another generation is not applied to this plug-in, and an unchanged one
    // does not call it again.
    if (word.generation != record.generation || word.enabled == record.appliedEnabled) continue;
    record.appliedEnabled = word.enabled;
    plugin->enableProcessing(word.enabled);
  }
}

// Keeps one entry for each parameter of a generation, with the latest value: 0.2 and then 0.9 for
// the same parameter leaves one entry of 0.9. Once the array is full, known parameters are still
// updated but events for further ones are dropped.
void LaneRunner::holdBack(const tessaro::ParameterEvent* held, int count) {
  for (int i = 0; i < count; ++i) {
    const tessaro::ParameterEvent& event = held[i];
    auto* end = pendingEvents.begin() + pendingCount;
    auto* same = std::find_if(pendingEvents.begin(), end, [&](const tessaro::ParameterEvent& kept) {
      return kept.pluginGeneration == event.pluginGeneration && kept.parameterIndex == event.parameterIndex;
    });
    if (same != end)
      same->value = event.value;
    else if (pendingCount < kMaxPendingEvents)
      pendingEvents[std::size_t(pendingCount++)] = event;
  }
}

void LaneRunner::handleStrayEvents() {
  const int n = ring.popEvents();
  // With nothing popped and nothing held, the events are acknowledged without entering the gate.
  if (n == 0 && pendingCount == 0) {
    ring.acknowledgeEvents();
    return;
  }
  const LaneGate::ProcessingScope scope(gate);
  if (!scope.isAdmitted() || restoring.load()) {
    // Returns without acknowledging, since these events are not applied yet; a later pass does so
    // once none are held.
    holdBack(ring.popped(), n);
    return;
  }
  applyPendingEvents();
  for (int i = 0; i < n; ++i) applyEvent(ring.popped()[i]);
  ring.acknowledgeEvents();
}
