// The effects host's plug-ins of other makers, multi-effects, id snapshots and the out-of-process
// plug-in host with its events.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/core/memory/memory_account.h"
#include "engine/core/memory/memory_report.h"
#include "engine/core/system/log.h"
#include "engine/effects/fxrack_host.h"
#include "engine/effects/fxrack_library.h"
#include "engine/effects/library_text.h"
#include "engine/protocol/events/event_text.h"

namespace tessaro::audio_engine::effects {
namespace {

// Width of one id cell in every buffer shared with the library: loadMultiEffectLive hands over one
// cell, multiEffectInstancesInto a row of them.
constexpr std::size_t kIdBytes = TSO_IE_FULL_ID_BYTES;
static_assert(synth::MultiEffectInstances::kIdBytes >= kIdBytes, "an id fits its cell without growing it");
// Bytes offered to the library for its status record; pluginHostStatus reads nothing beyond the
// first 32.
constexpr std::int32_t kStatusBytes = 336;
// How often a reset looks whether the render thread has left the lanes it entered.
constexpr std::chrono::microseconds kLaneHoldPoll{100};

// A text callback's context: the text the library delivered, if any.
void storeText(void* context, const char* text) {
  // A null text leaves the optional empty, so a caller can tell no answer from an empty one. The
  // text is copied, so nothing points into the library's memory afterwards.
  if (text != nullptr) *static_cast<std::optional<std::string>*>(context) = std::string(text);
}

// The record borrows the description's character pointers, so the description must outlive every
// use of the record and stay unchanged meanwhile. An empty xml goes over as null.
TsoIeFullPluginDescription libraryDescription(const PluginDescription& description) {
  return TsoIeFullPluginDescription{description.name.c_str(),
                                    description.formatName.c_str(),
                                    description.manufacturer.c_str(),
                                    description.version.c_str(),
                                    description.fileOrIdentifier.c_str(),
                                    description.uniqueId,
                                    description.descriptiveName.c_str(),
                                    description.isEffect ? 1 : 0,
                                    description.xml.empty() ? nullptr : description.xml.c_str()};
}

// The pointer is borrowed from the string and lasts only as long as it does.
const char* idOrNull(const std::string& pluginId) { return pluginId.empty() ? nullptr : pluginId.c_str(); }

// Pending asynchronous loads of every host by their tokens. Completions come on the message thread,
// which also makes and destroys the hosts; exports make theirs on other threads, hence the lock.
std::mutex loadsMutex;
// An entry stands from just before the library is asked until the load completes, is refused or is
// dropped. Read and write it only under loadsMutex.
std::map<std::uint64_t, FxrackHost*> pendingHosts;
// Raised before use, so the first token is 1. One count serves all hosts, so two hosts never share
// a token.
std::uint64_t lastToken = 0;

}  // namespace

// State 0 and any number not listed read as "stopped".
const char* pluginHostStateName(std::uint32_t state) {
  switch (state) {
    case 1:
      return "running";
    case 2:
      return "recovering";
    case 3:
      return "bypassed";
    case 4:
      return "idle";
    default:
      return "stopped";
  }
}

bool FxrackHost::hasLiveHosting() const { return hasLiveHostingGroup(table_); }

// Throws before any library entry is looked up, so a call that needs live hosting fails by name
// instead of quietly doing nothing.
void FxrackHost::requireLiveHosting(const char* name) const {
  if (!hasLiveHosting()) throw std::logic_error(std::string(name) + ": the effects library has no live hosting (M5e)");
}

// Says the reason once per failed start: startPluginHost lowers the flag again, so three loads
// after one failure give one line, and a second failed start can give another.
void FxrackHost::sayPluginHostDown() {
  if (startFailure_.empty() || startFailureSaid_) return;
  startFailureSaid_ = true;
  core::log(core::LogLevel::warning, "the plugin host did not start, so no third-party plugin loads: " + startFailure_);
}

// Waits for the library's answer and returns its text. A missing plug-in host comes back as error
// text, not as an exception, unlike missing live hosting. The new id is not entered in the
// snapshot here; that takes a call of setPluginLoaded.
std::string FxrackHost::loadPlugin(std::int32_t lane, const PluginDescription& description,
                                   const std::string& pluginId) {
  requireLiveHosting("loadPlugin");
  sayPluginHostDown();
  if (!hasPluginHostGroup(table_)) return R"({"errorMessage":"The plugin host is not running"})";
  const TsoIeFullPluginDescription record = libraryDescription(description);
  // Lives on this stack, so it can only receive text the library delivers before load returns.
  std::optional<std::string> result;
  auto load = slotFunction<TsoIeFullLoadPluginFn>(table_, TSO_IE_FULL_LOAD_PLUGIN);
  if (load != nullptr) load(engine_, lane, &record, idOrNull(pluginId), &storeText, &result);
  return result.value_or(R"({"errorMessage":"the library gave no result"})");
}

// Returns the library's ticket, or 0 when nothing was started; on 0 the completion is never
// called, so the caller must handle the refusal itself.
std::uint32_t FxrackHost::loadPluginAsync(std::int32_t lane, const PluginDescription& description,
                                          const std::string& pluginId, LoadCompletion completion) {
  requireLiveHosting("loadPluginAsync");
  sayPluginHostDown();
  if (!hasPluginHostGroup(table_)) return 0;
  std::uint64_t token = 0;
  {
    // Token and completion are both in place before the library is called, so a completion that
    // arrives before the call returns still finds them. The lock is let go first, since
    // onLoadCompleted takes the same mutex and it is not recursive.
    std::lock_guard<std::mutex> lock(loadsMutex);
    token = ++lastToken;
    pendingHosts[token] = this;
  }
  pendingLoads_.push_back(std::make_unique<PendingLoad>(PendingLoad{token, std::move(completion)}));
  const TsoIeFullPluginDescription record = libraryDescription(description);
  auto load = slotFunction<TsoIeFullLoadPluginAsyncFn>(table_, TSO_IE_FULL_LOAD_PLUGIN_ASYNC);
  const std::uint32_t ticket = load(engine_, lane, &record, idOrNull(pluginId), &FxrackHost::onLoadCompleted,
                                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(token)));
  // Refused: both entries are taken back, or the host would count a load that never ends in
  // pendingLoadCount.
  if (ticket == 0) {
    {
      std::lock_guard<std::mutex> lock(loadsMutex);
      pendingHosts.erase(token);
    }
    pendingLoads_.remove_if([token](const std::unique_ptr<PendingLoad>& pending) { return pending->token == token; });
  }
  return ticket;
}

// Finds the host by token under the lock, then runs the completion outside it, so that the
// completion may itself start another load.
void FxrackHost::onLoadCompleted(void* context, std::uint32_t, const char* result) {
  const auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context));
  FxrackHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(loadsMutex);
    const auto found = pendingHosts.find(token);
    // An unknown token belongs to a load that was dropped or has already completed; the host may
    // be gone, so nothing of it is touched.
    if (found == pendingHosts.end()) return;
    host = found->second;
    pendingHosts.erase(found);
  }
  for (auto pending = host->pendingLoads_.begin(); pending != host->pendingLoads_.end(); ++pending) {
    if ((*pending)->token != token) continue;
    // Taken out of the list before the call, because the completion may change the list, for
    // example through a new load or a reset. Nothing of the host is used after the completion
    // returns.
    std::unique_ptr<PendingLoad> taken = std::move(*pending);
    host->pendingLoads_.erase(pending);
    try {
      if (taken->completion) taken->completion(result != nullptr ? result : "{}");
    } catch (...) {
      // No exception may cross back into the library.
    }
    return;
  }
}

// Empties the list with a swap and then erases the tokens, so a late library completion finds
// neither. The completions stay alive in the returned list until the caller lets it go.
std::list<std::unique_ptr<FxrackHost::PendingLoad>> FxrackHost::takePendingLoads() {
  std::list<std::unique_ptr<PendingLoad>> taken;
  taken.swap(pendingLoads_);
  std::lock_guard<std::mutex> lock(loadsMutex);
  for (const std::unique_ptr<PendingLoad>& entry : taken) pendingHosts.erase(entry->token);
  return taken;
}

bool FxrackHost::removePlugin(std::int32_t lane, const std::string& pluginId) {
  requireLiveHosting("removePlugin");
  // The id leaves the snapshot before the library removes the plug-in, so lookups in the new
  // snapshot no longer offer it. This holds even if the library then answers that it removed
  // nothing.
  changeSnapshot([&](IdSnapshot& snapshot) {
    if (auto found = snapshot.ids.find(lane); found != snapshot.ids.end()) found->second.erase(pluginId);
  });
  auto remove = slotFunction<TsoIeFullRemovePluginFn>(table_, TSO_IE_FULL_REMOVE_PLUGIN);
  return remove != nullptr && remove(engine_, lane, pluginId.c_str()) != 0;
}

bool FxrackHost::setPluginGuiVisibility(std::int32_t lane, const std::string& pluginId, bool visible) {
  requireLiveHosting("setPluginGuiVisibility");
  auto set = slotFunction<TsoIeFullSetPluginGuiVisibilityFn>(table_, TSO_IE_FULL_SET_PLUGIN_GUI_VISIBILITY);
  return set != nullptr && set(engine_, lane, pluginId.c_str(), visible ? 1 : 0) != 0;
}

// Passes the library's number through; 0 also stands for a missing entry.
std::int32_t FxrackHost::togglePluginGuiVisibility(std::int32_t lane, const std::string& pluginId) {
  requireLiveHosting("togglePluginGuiVisibility");
  auto toggle = slotFunction<TsoIeFullTogglePluginGuiVisibilityFn>(table_, TSO_IE_FULL_TOGGLE_PLUGIN_GUI_VISIBILITY);
  return toggle != nullptr ? toggle(engine_, lane, pluginId.c_str()) : 0;
}

std::int32_t FxrackHost::getPluginGuiVisibility(std::int32_t lane, const std::string& pluginId) {
  requireLiveHosting("getPluginGuiVisibility");
  auto get = slotFunction<TsoIeFullGetPluginGuiVisibilityFn>(table_, TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY);
  return get != nullptr ? get(engine_, lane, pluginId.c_str()) : 0;
}

void FxrackHost::hideAllPluginGuis() {
  requireLiveHosting("hideAllPluginGuis");
  if (auto hide = slotFunction<TsoIeFullHideAllPluginGuisFn>(table_, TSO_IE_FULL_HIDE_ALL_PLUGIN_GUIS)) hide(engine_);
}

void FxrackHost::restorePluginGuiVisibility(std::int32_t lane) {
  requireLiveHosting("restorePluginGuiVisibility");
  if (auto restore =
          slotFunction<TsoIeFullRestorePluginGuiVisibilityFn>(table_, TSO_IE_FULL_RESTORE_PLUGIN_GUI_VISIBILITY)) {
    restore(engine_, lane);
  }
}

// Gives nothing when the entry is missing, when the library answers 0, and when it reports success
// without delivering a text.
std::optional<std::string> FxrackHost::getPluginState(std::int32_t lane, const std::string& pluginId) {
  requireLiveHosting("getPluginState");
  std::optional<std::string> state;
  auto get = slotFunction<TsoIeFullGetPluginStateFn>(table_, TSO_IE_FULL_GET_PLUGIN_STATE);
  if (get == nullptr || get(engine_, lane, pluginId.c_str(), &storeText, &state) == 0) return std::nullopt;
  return state;
}

bool FxrackHost::setPluginState(std::int32_t lane, const std::string& pluginId, const std::string& state) {
  requireLiveHosting("setPluginState");
  auto set = slotFunction<TsoIeFullSetPluginStateFn>(table_, TSO_IE_FULL_SET_PLUGIN_STATE);
  return set != nullptr && set(engine_, lane, pluginId.c_str(), state.c_str()) != 0;
}

// The result is empty when the entry is missing or the library delivers no text.
std::optional<std::string> FxrackHost::openLoopcloud() {
  requireLiveHosting("openLoopcloud");
  std::optional<std::string> text;
  if (auto open = slotFunction<TsoIeFullOpenLoopcloudFn>(table_, TSO_IE_FULL_OPEN_LOOPCLOUD)) {
    open(engine_, &storeText, &text);
  }
  return text;
}

void FxrackHost::setLoopcloudVolume(float volume) {
  requireLiveHosting("setLoopcloudVolume");
  if (auto set = slotFunction<TsoIeFullSetLoopcloudVolumeFn>(table_, TSO_IE_FULL_SET_LOOPCLOUD_VOLUME)) {
    set(engine_, volume);
  }
}

// Unlike the calls above, this one and the two below do not require live hosting: without the
// entry they do nothing.
void FxrackHost::bringPluginEditorsToFront() {
  using Fn = void (*)(TsoIeFullEngine*);
  if (auto bring = slotFunction<Fn>(table_, TSO_IE_FULL_BRING_PLUGIN_EDITORS_TO_FRONT)) bring(engine_);
}

void FxrackHost::setPluginEditorsHidden(bool hidden) {
  using Fn = void (*)(TsoIeFullEngine*, std::int32_t);
  if (auto set = slotFunction<Fn>(table_, TSO_IE_FULL_SET_PLUGIN_EDITORS_HIDDEN)) set(engine_, hidden ? 1 : 0);
}

// The number is handed over as a pointer value; it is not an address this code reads.
void FxrackHost::setPluginHostWorkgroup(std::uint64_t workgroup) {
  if (auto set = slotFunction<TsoIeFullSetPluginHostWorkgroupFn>(table_, TSO_IE_FULL_SET_PLUGIN_HOST_WORKGROUP)) {
    set(engine_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(workgroup)));
  }
}

// True obliges the caller to call exitLane for the same lane. False leaves no hold behind, whether
// the entry is missing, a reset is pending or the library refused.
bool FxrackHost::enterLane(std::int32_t lane) {
  auto enter = slotFunction<TsoIeFullEnterLaneFn>(table_, TSO_IE_FULL_ENTER_LANE);
  if (enter == nullptr) return false;
  // Counted before the reset flag is read, while a reset raises the flag before it reads the
  // count: an entry and a reset never both go ahead.
  laneHolds_.fetch_add(1);
  // Both atomics use the default sequentially consistent order, and the scheme depends on it: with
  // weaker orders the entry could miss the flag while the reset misses the count. The library is
  // not asked at all while a reset is pending.
  if (!resetPending_.load() && enter(engine_, lane) != 0) return true;
  laneHolds_.fetch_sub(1);
  return false;
}

void FxrackHost::exitLane(std::int32_t lane) {
  // The hold goes even from a library without an exit entry, so that a reset never waits for it.
  if (auto exit = slotFunction<TsoIeFullExitLaneFn>(table_, TSO_IE_FULL_EXIT_LANE)) exit(engine_, lane);
  // An exit without an entry leaves the count alone, so that a reset does not wait for it.
  std::int32_t holds = laneHolds_.load();
  // A failed exchange reloads holds, so the test for zero is repeated on the fresh count. A plain
  // subtraction could reach -1 on a stray exit; the next entry would then bring the count to 0 and
  // a reset would not see it.
  while (holds > 0 && !laneHolds_.compare_exchange_weak(holds, holds - 1)) {
  }
}

// The path is kept only for the error text of loadMultiEffectLive. The entry takes no engine, so
// the setting is not tied to this host's engine.
void FxrackHost::setMultiEffectCore(const std::string& path) {
  multiEffectCorePath_ = path;
  if (auto set = slotFunction<TsoIeFullSetMultiEffectFn>(table_, TSO_IE_FULL_SET_MULTI_EFFECT)) set(path.c_str());
}

// A running count, useful only as a difference between two readings. Without live hosting it is 0
// both times, which reads as no refusal.
std::int32_t FxrackHost::refusedEntries(std::int32_t lane) const {
  if (!hasLiveHosting()) return 0;
  auto refused = slotFunction<TsoIeFullGetLaneRefusedEntriesFn>(table_, TSO_IE_FULL_GET_LANE_REFUSED_ENTRIES);
  return refused != nullptr ? refused(engine_, lane) : 0;
}

// Loads, probes that the instance really exists, books its memory and only then publishes the id.
// Returns an empty string when the entry is missing or the library refuses, and throws when the
// library gave an id without an instance behind it.
std::string FxrackHost::loadMultiEffectLive(std::int32_t lane, const std::string& key, const void* data,
                                            std::int32_t size) {
  // Taken before the load, so that the heap growth measured further down includes what the load
  // allocated.
  const std::int64_t mark = core::memory::heapMark();
  char idBuffer[kIdBytes] = {};
  auto load = slotFunction<TsoIeFullLoadMultiEffectFn>(table_, TSO_IE_FULL_LOAD_MULTI_EFFECT);
  if (load == nullptr || load(engine_, lane, data, size, nullptr, idBuffer) == 0) return {};
  // The length is bounded, so an id that fills the whole buffer without a terminator is still read
  // within it.
  const std::string id(idBuffer, strnlen(idBuffer, kIdBytes));
  // Must be read before the probe. A probe answer of 0 can mean that the lane gate refused or that
  // the instance is missing: counts of 3 then 4 mean a refusal and the load stands, 3 then 3 mean
  // no instance and the load is undone.
  const std::int32_t before = refusedEntries(lane);
  auto probe = slotFunction<TsoIeFullSetMultiEffectSkipBypassedFn>(table_, TSO_IE_FULL_SET_MULTI_EFFECT_SKIP_BYPASSED);
  if (probe != nullptr && probe(engine_, lane, id.c_str(), 0) == 0 && refusedEntries(lane) == before) {
    // The lane gate let the probe in and the library still did not find the instance.
    if (auto remove = slotFunction<TsoIeFullRemoveMultiEffectFn>(table_, TSO_IE_FULL_REMOVE_MULTI_EFFECT)) {
      remove(engine_, lane, id.c_str());
    }
    throw std::runtime_error("fxrack: multi-effect " + key + " on channel " + std::to_string(lane) +
                             " has no instance: the multi-effect core (" + multiEffectCorePath_ + ") did not load");
  }
  // Keyed by the library's id, not by the key, as removeMultiEffectLive erases it. If the heap
  // shrank meanwhile, say by 4096 bytes, the account gets 0; the bare cast would turn that into a
  // huge unsigned number.
  instanceAccounts_[id] =
      core::memory::Account(core::memory::Category::effectInstances, core::memory::Kind::heap,
                            static_cast<std::uint64_t>(std::max<std::int64_t>(core::memory::heapGrowthSince(mark), 0)),
                            core::memory::ownerId("effect:" + std::to_string(lane) + "/" + key));
  // Published last, so the render thread never sees the id of an instance that failed the probe.
  // The lane's revision changes even when the same key is loaded again, so a stored revision tells
  // that the instance may be another one.
  changeSnapshot([&](IdSnapshot& snapshot) {
    snapshot.ids[lane][key] = id;
    snapshot.revisions[lane] = ++revisionCounter_;
  });
  return id;
}

// Passes checkLane first, which loadMultiEffectLive does not do.
std::string FxrackHost::loadMultiEffect(std::int32_t lane, const std::string& key, const void* data,
                                        std::int32_t size) {
  checkLane(lane, "loadMultiEffect");
  return loadMultiEffectLive(lane, key, data, size);
}

void FxrackHost::removeMultiEffectLive(std::int32_t lane, const std::string& key) {
  // A key the lane does not know is passed to the library as if it were the instance id itself.
  std::string id = key;
  changeSnapshot([&](IdSnapshot& snapshot) {
    if (auto found = snapshot.ids.find(lane); found != snapshot.ids.end()) {
      if (auto entry = found->second.find(key); entry != found->second.end()) {
        id = entry->second;
        found->second.erase(entry);
      }
    }
    // Raised even when the key was not found, since the library is asked to remove something
    // either way.
    snapshot.revisions[lane] = ++revisionCounter_;
  });
  if (auto remove = slotFunction<TsoIeFullRemoveMultiEffectFn>(table_, TSO_IE_FULL_REMOVE_MULTI_EFFECT)) {
    remove(engine_, lane, id.c_str());
  }
  instanceAccounts_.erase(id);
}

void FxrackHost::removeMultiEffect(std::int32_t lane, const std::string& key) {
  checkLane(lane, "removeMultiEffect");
  removeMultiEffectLive(lane, key);
}

void FxrackHost::setMultiEffectNames(std::map<std::string, std::string> names) {
  const IdSnapshot* snapshot = currentSnapshot();
  // Equal names publish nothing, which spares a copy of the whole snapshot. Before the first
  // snapshot, an empty map counts as unchanged.
  if (snapshot != nullptr ? snapshot->multiEffectNames == names : names.empty()) return;
  changeSnapshot([&](IdSnapshot& next) { next.multiEffectNames = std::move(names); });
}

// The allocating form of multiEffectInstancesInto, which shares its kept buffer and so must not
// run at the same time as it.
std::vector<std::string> FxrackHost::getMultiEffectInstances(std::int32_t lane) {
  synth::MultiEffectInstances cells;
  multiEffectInstancesInto(lane, cells);
  return std::vector<std::string>(cells.begin(), cells.end());
}

void FxrackHost::multiEffectInstancesInto(std::int32_t lane, synth::MultiEffectInstances& instances) {
  instances.clear();
  auto list = slotFunction<TsoIeFullGetMultiEffectInstancesFn>(table_, TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES);
  // Asked without a buffer, the library gives only the count; the second call below fills the
  // cells.
  const std::int32_t count = list != nullptr ? list(engine_, lane, nullptr, 0) : 0;
  if (count <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(count) * kIdBytes;
  // The buffer only grows, so repeated calls for no more ids than before allocate nothing here.
  if (instanceCells_.size() < bytes) instanceCells_.resize(bytes);
  // Clears what an earlier call left, so that no old id shows through in a cell the library does
  // not fill.
  std::fill(instanceCells_.begin(), instanceCells_.begin() + static_cast<std::ptrdiff_t>(bytes), '\0');
  // The count may differ between the two calls. With room for 3 and an answer of 5, only 3 cells
  // are read; a negative answer reads none.
  const std::int32_t written = std::min(list(engine_, lane, instanceCells_.data(), count), count);
  for (std::int32_t index = 0; index < written; ++index) {
    const char* cell = instanceCells_.data() + static_cast<std::size_t>(index) * kIdBytes;
    instances.push(std::string_view(cell, strnlen(cell, kIdBytes)));
  }
}

// Leaves the lane's revision alone, as that follows multi-effects only. An existing id under the
// same key is replaced.
void FxrackHost::setPluginLoaded(std::int32_t lane, const std::string& pluginId, const std::string& loadedId) {
  changeSnapshot([&](IdSnapshot& snapshot) { snapshot.ids[lane][pluginId] = loadedId; });
}

// Looks up the key as it is, without going through multiEffectNames, and counts an entry whose id
// is empty; multiEffectInstanceNameInto differs on both points.
bool FxrackHost::hasPlugin(std::int32_t lane, const std::string& key) {
  const IdSnapshot* snapshot = currentSnapshot();
  if (snapshot == nullptr) return false;
  const auto found = snapshot->ids.find(lane);
  return found != snapshot->ids.end() && found->second.count(key) != 0;
}

std::optional<std::string> FxrackHost::multiEffectInstanceName(std::int32_t lane, const std::string& key) {
  std::string instance;
  if (!multiEffectInstanceNameInto(lane, key, instance)) return std::nullopt;
  return instance;
}

// Tries the key as a loaded name first, then as a project id. With "Hall" loaded as "x7" and "e1"
// mapped to "Hall", both "Hall" and "e1" give "x7". On false the caller's string is left
// unchanged.
bool FxrackHost::multiEffectInstanceNameInto(std::int32_t lane, const std::string& key, std::string& instance) {
  const IdSnapshot* snapshot = currentSnapshot();
  if (snapshot == nullptr) return false;
  const auto found = snapshot->ids.find(lane);
  if (found == snapshot->ids.end()) return false;
  auto entry = found->second.find(key);
  if (entry == found->second.end()) {
    const auto name = snapshot->multiEffectNames.find(key);
    if (name == snapshot->multiEffectNames.end()) return false;
    entry = found->second.find(name->second);
  }
  // Covers both lookups: the mapped name may not be loaded on this lane. An empty id counts as not
  // loaded.
  if (entry == found->second.end() || entry->second.empty()) return false;
  instance.assign(entry->second);
  return true;
}

// Waits out the lane holds, resets the library, then clears the host's own books. It blocks until
// each entered lane is left, so a thread that holds a lane must not call it.
void FxrackHost::reset() {
  checkIdle("reset");
  // A lane the library removes while a caller is inside it would go with that caller's exit: on
  // the render thread. The holds are short (one plug-in operation between two blocks).
  resetPending_.store(true);
  while (laneHolds_.load() > 0) std::this_thread::sleep_for(kLaneHoldPoll);
  if (auto reset = slotFunction<TsoIeFullResetFn>(table_, TSO_IE_FULL_RESET)) reset(engine_);
  resetPending_.store(false);
  instanceAccounts_.clear();
  // The revisions go but revisionCounter_ runs on, so a load after the reset never repeats an
  // earlier revision. The names go too and must be set again before project ids resolve.
  changeSnapshot([](IdSnapshot& snapshot) {
    snapshot.ids.clear();
    snapshot.revisions.clear();
    snapshot.multiEffectNames.clear();
  });
  multiEffectParameterMemo_.clear();
  // Taken out before any completion runs, so a load started from within a completion joins a fresh
  // list and is not dropped with the old ones.
  const std::list<std::unique_ptr<PendingLoad>> dropped = takePendingLoads();
  for (const std::unique_ptr<PendingLoad>& entry : dropped) {
    if (entry->completion) entry->completion(R"({"errorMessage":"the plugin went before it loaded","dropped":true})");
  }
}

// Real revisions start at 1, so 0 can only mean no multi-effect change on the lane since the start
// or the last reset.
std::uint64_t FxrackHost::laneRevision(std::int32_t lane) const {
  const IdSnapshot* snapshot = currentSnapshot();
  if (snapshot == nullptr) return 0;
  const auto found = snapshot->revisions.find(lane);
  return found != snapshot->revisions.end() ? found->second : 0;
}

// Copies the current snapshot, changes the copy and swaps it in, so a reader sees the old state or
// the new one, never a half-made change. Snapshots already published are never altered. Only one
// thread may call this: two at once would each copy the same state and lose a change.
void FxrackHost::changeSnapshot(const std::function<void(IdSnapshot&)>& change) {
  const IdSnapshot* current = currentSnapshot();
  auto next = current != nullptr ? std::make_unique<IdSnapshot>(*current) : std::make_unique<IdSnapshot>();
  change(*next);
  next->version = current != nullptr ? current->version + 1 : 1;
  // The release store comes after the last write to the copy and pairs with the acquire load in
  // currentSnapshot. Moving the owner into the list afterwards does not move the snapshot, so the
  // pointer stays good.
  current_.store(next.get(), std::memory_order_release);
  snapshots_.push_back(std::move(next));
  prune();
}

// Frees snapshots from the oldest up; the newest always stays, because current_ points to it. With
// versions 4, 5 and 6 and version 5 adopted, pinning frees only 4. Without pinning, 4 and 5 both
// go, so a pointer from currentSnapshot then lasts only until the next change.
void FxrackHost::prune() {
  if (snapshots_.size() < 2) return;
  auto firstKept = std::prev(snapshots_.end());
  if (pinEnabled_) {
    const std::uint64_t pinned = pinnedVersion_.load(std::memory_order_acquire);
    // Versions rise along the list, so the first one at or above the pin starts the part to keep.
    // Before any adoption the pin is 0 and everything is kept.
    for (auto snapshot = snapshots_.begin(); snapshot != snapshots_.end(); ++snapshot) {
      if ((*snapshot)->version >= pinned) {
        firstKept = snapshot;
        break;
      }
    }
  }
  snapshots_.erase(snapshots_.begin(), firstKept);
}

// Moves the pin forward, which allows the next prune to free older snapshots: a pointer obtained
// before this call must not be used after it. With pinning on, the snapshot read here is still
// held by the previous pin.
void FxrackHost::adoptCurrentSnapshot() {
  const IdSnapshot* snapshot = currentSnapshot();
  pinnedVersion_.store(snapshot != nullptr ? snapshot->version : 0, std::memory_order_release);
}

// Prunes at once, so switching pinning off frees all but the newest snapshot immediately.
void FxrackHost::setSnapshotPinning(bool on) {
  pinEnabled_ = on;
  prune();
}

// Returns an empty string on success, otherwise the reason, which is also kept for
// sayPluginHostDown.
std::string FxrackHost::startPluginHost() {
  std::string error = "the effects library has no plugin host";
  if (hasPluginHostGroup(table_)) {
    std::optional<std::string> reason;
    auto start = slotFunction<TsoIeFullStartPluginHostFn>(table_, TSO_IE_FULL_START_PLUGIN_HOST);
    if (start(engine_, nullptr, &storeText, &reason) != 0) {
      error.clear();
    } else {
      // A refusal without a reason still needs a text, since an empty error means success
      // everywhere below.
      error = reason && !reason->empty() ? *reason : "the effects library refused";
    }
  }
  // Read before it is overwritten: a success is announced as "recovered" only when the start
  // before it failed, so a first start that works sends no event.
  const bool wasFailed = lastStartFailed_;
  lastStartFailed_ = !error.empty();
  startFailure_ = error;
  startFailureSaid_ = false;
  // Goes straight to the listener and not through onHostEvent, so pluginHostDown_ and the crash
  // count do not change here.
  if (hostEventListener_ && (!error.empty() || wasFailed)) {
    const nlohmann::json event = {{"allPlugins", true},
                                  {"crashCount", 0},
                                  {"pluginName", ""},
                                  {"reason", error},
                                  {"type", error.empty() ? "recovered" : "startFailed"}};
    // The library's reason need not be UTF-8 text.
    hostEventListener_(host::eventText(event));
  }
  // Stays set even if a later start fails, so from the first success on restartPluginHost uses the
  // library's restart entry.
  if (error.empty()) pluginHostStarted_ = true;
  return error;
}

// Before the first successful start there is nothing to restart, so this makes a full start, with
// its event and kept reason.
bool FxrackHost::restartPluginHost() {
  if (!pluginHostStarted_) return startPluginHost().empty();
  auto restart = slotFunction<TsoIeFullRestartPluginHostFn>(table_, TSO_IE_FULL_RESTART_PLUGIN_HOST);
  return restart != nullptr && restart(engine_) != 0;
}

PluginHostStatus FxrackHost::pluginHostStatus() {
  auto get = slotFunction<TsoIeFullGetPluginHostStatusFn>(table_, TSO_IE_FULL_GET_PLUGIN_HOST_STATUS);
  if (get == nullptr) return {};
  // Zeroed first, so fields the library does not write read as 0.
  unsigned char buffer[kStatusBytes] = {};
  get(engine_, buffer, kStatusBytes);
  PluginHostStatus status;
  // Copied byte by byte because the buffer has no alignment for wider types. The fields lie at
  // fixed offsets, and bytes 16 to 23 are passed over.
  std::memcpy(&status.state, buffer + 0, 4);
  std::memcpy(&status.epoch, buffer + 4, 4);
  std::memcpy(&status.pid, buffer + 8, 4);
  std::memcpy(&status.crashes, buffer + 12, 4);
  std::memcpy(&status.offlineDryBlocks, buffer + 24, 8);
  return status;
}

// Copied under the lock, so the count and the name belong to the same crash.
FxrackHost::PluginCrash FxrackHost::lastPluginCrash() const {
  std::lock_guard<std::mutex> lock(crashMutex_);
  return crash_;
}

// Updates the crash record and the down flag, then passes the library's text on unchanged. Text
// that does not parse changes no state but still reaches the listener.
void FxrackHost::onHostEvent(void* context, const char* text) {
  auto* host = static_cast<FxrackHost*>(context);
  const std::string event = text != nullptr ? text : "{}";
  try {
    const std::optional<nlohmann::json> parsed = parseLibraryText(event);
    // Stays null for anything but a JSON object. The type is then empty too, so the branches below
    // that use object run only when there is one.
    const nlohmann::json* object = parsed && parsed->is_object() ? &*parsed : nullptr;
    std::string type;
    if (object != nullptr) {
      const auto member = object->find("type");
      if (member != object->end() && member->is_string()) type = member->get<std::string>();
    }
    if (type == "crashed") {
      const auto name = object->find("pluginName");
      // Held for this block only, so the listener called at the end may itself ask for
      // lastPluginCrash without a deadlock.
      std::lock_guard<std::mutex> lock(host->crashMutex_);
      host->crash_.crashCount += 1;
      host->crash_.lastCrashedPlugin = name != object->end() && name->is_string() ? name->get<std::string>() : "";
    }
    if (type == "crashed" || type == "reloading") host->pluginHostDown_.store(true);
    if (type == "recovered") host->pluginHostDown_.store(false);
    // Only a bypass of all plug-ins ends the outage; a bypass without allPlugins set to true
    // leaves the flag as it was.
    if (type == "bypassed") {
      const auto all = object->find("allPlugins");
      if (all != object->end() && all->is_boolean() && all->get<bool>()) host->pluginHostDown_.store(false);
    }
    // Called after the state is updated, so a listener that asks pluginHostDown sees the effect of
    // this event.
    if (host->hostEventListener_) host->hostEventListener_(event);
  } catch (...) {
    // No exception may cross back into the library.
  }
}

void FxrackHost::onParameterChanged(void* context, std::int32_t lane, const char* pluginId, const char* parameterName,
                                    const char* parameterId, float value) {
  auto* host = static_cast<FxrackHost*>(context);
  if (!host->parameterChangedListener_) return;
  try {
    // Null names become empty strings, as a std::string must not be built from a null pointer.
    host->parameterChangedListener_(lane, pluginId != nullptr ? pluginId : "",
                                    parameterName != nullptr ? parameterName : "",
                                    parameterId != nullptr ? parameterId : "", value);
  } catch (...) {
    // No exception may cross back into the library.
  }
}

}  // namespace tessaro::audio_engine::effects
