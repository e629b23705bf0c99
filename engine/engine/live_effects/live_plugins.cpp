// The records of the plug-ins of other makers in the live effects host: one load per plug-in, the
// removal of what the project dropped (a refused removal retried), the plug-ins the application
// just added kept for a while, the operations that wait for a load, and the parameter changes and
// states reported to the application.
#include <chrono>
#include <exception>

#include "engine/effects/fxrack_host.h"
#include "engine/effects/library_text.h"
#include "engine/engine/engine_impl.h"
#include "engine/export/synth/synth_session.h"
#include "engine/model/project/project.h"

namespace tessaro::audio_engine::engine {
namespace {

// The times are in nanoseconds: 60 s for keeping an added plug-in, 2 s between removal tries and 1
// s of quiet before a changed state is read.
constexpr std::int64_t kAddedLiveKeptNs = 60'000'000'000;
constexpr std::int64_t kRemovalRetryNs = 2'000'000'000;
constexpr std::int32_t kRemovalRetries = 3;
constexpr std::int64_t kStateRefreshNs = 1'000'000'000;

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The result points into the project and is valid only while that lives. When a lane and id occur
// twice, try_emplace keeps the first, and the effects list comes before the master list.
std::map<PluginKey, WantedPlugin> Engine::Impl::wantedPlugins(const model::Project& project) const {
  std::map<PluginKey, WantedPlugin> wanted;
  for (const std::vector<model::VstEffect>* list : {&project.vstListEffects, &project.vstListMaster}) {
    for (const model::VstEffect& plugin : *list) {
      for (const model::EffectChannel& instance : plugin.channelList) {
        wanted.try_emplace({instance.channelNr, instance.instanceId}, WantedPlugin{&plugin, &instance});
      }
    }
  }
  return wanted;
}

// Drops the records the project no longer wants, but loads nothing: callers load each wanted key
// that has no record afterwards.
void Engine::Impl::reconcileLivePlugins(const std::map<PluginKey, WantedPlugin>& wanted) {
  const std::int64_t now = steadyNow();
  const std::uint64_t loads = projectLoadCount();
  for (auto entry = livePlugins_.begin(); entry != livePlugins_.end();) {
    LivePlugin& record = entry->second;
    if (wanted.contains(entry->first)) {
      record.addedLive = false;
      // A removal that waits only for a running load is called off, and the load goes on.
      if (!record.removePending || record.loading) {
        record.removePending = false;
        ++entry;
      } else {
        // A removal that failed waits for its retry: the set-up that follows loads it as new.
        entry = livePlugins_.erase(entry);
      }
      continue;
    }
    // The application has loaded this one, but the records may not name it yet. It is kept for up
    // to 60 s, or until a project load changes the count.
    if (record.addedLive && record.addedLoadCount == loads && now - record.addedAt < kAddedLiveKeptNs) {
      ++entry;
      continue;
    }
    // A removal already pending is left to retryPluginRemovals or to the load's result, so that
    // this call does not use up its tries.
    if (!record.removePending && removeLivePlugin(entry->first)) {
      entry = livePlugins_.erase(entry);
    } else {
      ++entry;
    }
  }
}

// True means the caller may erase the record, which includes giving up; false means the record
// must stay for a later try. It does not erase by itself, so callers can hold an iterator across
// the call.
bool Engine::Impl::removeLivePlugin(const PluginKey& key) {
  LivePlugin& record = livePlugins_.at(key);
  if (record.failed) return true;
  record.addedLive = false;
  record.removePending = true;
  // onPluginLoadResult finishes the removal when the load ends.
  if (record.loading) return false;
  // Nothing of a plug-in is in a host that cannot host plug-ins.
  if (!liveHost_ || !liveHost_->hasLiveHosting()) return true;
  if (liveHost_->removePlugin(key.first, key.second)) return true;
  // Refusals 1 to 3 each set a retry 2 s later. The fourth makes the count 4, above the limit of
  // 3, so a note is given and the record is let go.
  if (++record.removeAttempts <= kRemovalRetries) {
    record.retryAt = steadyNow() + kRemovalRetryNs;
    return false;
  }
  addPlayNote("plugin " + key.second + " could not be removed from lane " + std::to_string(key.first) +
              ": it stays until the effects are set up again");
  return true;
}

void Engine::Impl::retryPluginRemovals() {
  if (!liveHost_ || exportRunning() || closing()) return;
  const std::int64_t now = steadyNow();
  for (auto entry = livePlugins_.begin(); entry != livePlugins_.end();) {
    const LivePlugin& record = entry->second;
    if (record.removePending && !record.loading && record.retryAt <= now && removeLivePlugin(entry->first)) {
      entry = livePlugins_.erase(entry);
    } else {
      ++entry;
    }
  }
}

// Starts all records anew, with no load or removal pending. A failure whose key the project does
// not name still gets a record.
void Engine::Impl::rebuildLivePlugins(const model::Project& project,
                                      const std::vector<exporter::PluginLoadFailure>& failures) {
  livePlugins_.clear();
  for (const auto& [key, want] : wantedPlugins(project)) livePlugins_[key] = LivePlugin{};
  for (const exporter::PluginLoadFailure& failure : failures)
    livePlugins_[{failure.lane, failure.pluginId}].failed = true;
}

// Settles a load started by followRecordsLive. A result marked as dropped changes nothing, and one
// that is not a JSON object counts as failed.
void Engine::Impl::onPluginLoadResult(std::int32_t lane, const std::string& pluginId, const std::string& savedState,
                                      const std::string& result) {
  const std::optional<nlohmann::json> parsed = effects::parseLibraryText(result);
  const bool object = parsed && parsed->is_object();
  if (object) {
    const auto dropped = parsed->find("dropped");
    if (dropped != parsed->end() && dropped->is_boolean() && dropped->get<bool>()) return;
  }
  const PluginKey key{lane, pluginId};
  bool reported = true;
  if (const auto entry = livePlugins_.find(key); entry != livePlugins_.end()) {
    LivePlugin& record = entry->second;
    record.loading = false;
    std::string error;
    if (object) {
      const auto message = parsed->find("errorMessage");
      if (message != parsed->end()) error = message->is_string() ? message->get<std::string>() : message->dump();
    }
    record.failed = !object || !error.empty();
    // The plug-in became unwanted while it loaded. It is removed now, and its outcome is not
    // reported to the application.
    if (record.removePending) {
      if (removeLivePlugin(key)) livePlugins_.erase(key);
      reported = false;
    }
  }
  if (reported && liveHost_) {
    const std::string error = exporter::pluginLoadOutcome(*liveHost_, lane, pluginId, result, savedState);
    if (!error.empty() && options_.events != nullptr) options_.events->pluginLoadFailed(lane, pluginId, error);
  }
  // Runs after a failure too, since the waiting operations need only the end of the load, not its
  // success.
  runOpsAwaitingLoad();
}

// The record is kept under the requested id, or under the loaded id when the request had none. A
// healthy record stays as it is; otherwise a new one starts the 60 s during which the project need
// not name the plug-in.
void Engine::Impl::pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId) {
  const std::string& id = requestedId.empty() ? loadedId : requestedId;
  if (liveHost_) liveHost_->setPluginLoaded(lane, id, loadedId);
  const auto entry = livePlugins_.find({lane, id});
  if (entry != livePlugins_.end() && !entry->second.failed && !entry->second.removePending) return;
  LivePlugin record;
  record.addedLive = true;
  record.addedAt = steadyNow();
  record.addedLoadCount = projectLoadCount();
  livePlugins_[{lane, id}] = record;
}

void Engine::Impl::onPluginParameterChanged(std::int32_t lane, const std::string& pluginId, const std::string&,
                                            const std::string& parameterId, float value) {
  if (exportRunning() || !liveHost_) return;
  std::int32_t visible = 1;
  try {
    visible = liveHost_->getPluginGuiVisibility(lane, pluginId);
  } catch (const std::exception&) {
    // When the visibility cannot be read, the change is passed on as if the window were visible.
    visible = 1;
  }
  if (visible != 1) return;
  if (options_.events != nullptr) options_.events->pluginParameterChanged(lane, pluginId, parameterId, value);
  // Each change moves the time on: changes at 0, 0.4 and 0.8 s lead to one state read, due at 1.8
  // s.
  stateRefreshTimes_[{lane, pluginId}] = steadyNow() + kStateRefreshNs;
}

void Engine::Impl::refreshPluginStates(bool forced, std::vector<SavedPluginState>* states) {
  if (!liveHost_ || stateRefreshTimes_.empty() || exportRunning()) return;
  const std::int64_t now = steadyNow();
  for (auto entry = stateRefreshTimes_.begin(); entry != stateRefreshTimes_.end();) {
    if (!forced && entry->second > now) {
      ++entry;
      continue;
    }
    const PluginKey key = entry->first;
    // Erased before the read, so a state that cannot be read is not tried again until another
    // parameter change.
    entry = stateRefreshTimes_.erase(entry);
    std::optional<std::string> state;
    try {
      state = liveHost_->getPluginState(key.first, key.second);
    } catch (const std::exception&) {
      // A plug-in whose state cannot be read has nothing to report.
    }
    if (!state) continue;
    if (options_.events != nullptr) options_.events->pluginState(key.first, key.second, *state);
    if (states != nullptr) states->push_back({key.first, key.second, *state});
  }
}

void Engine::Impl::runOpsAwaitingLoad() {
  if (closing()) {
    opsAwaitingLoad_.clear();
    return;
  }
  // The keys are collected first, because an operation may change opsAwaitingLoad_ while it runs.
  // A key without a record is ready too, as no load is left to wait for.
  std::vector<PluginKey> ready;
  for (const auto& [key, operations] : opsAwaitingLoad_) {
    const auto record = livePlugins_.find(key);
    if (record == livePlugins_.end() || !record->second.loading) ready.push_back(key);
  }
  for (const PluginKey& key : ready) {
    const auto entry = opsAwaitingLoad_.find(key);
    if (entry == opsAwaitingLoad_.end()) continue;
    // Moved out and erased before running, so an operation that queues another for the same key
    // makes a new entry instead of changing the list being walked.
    std::vector<std::function<void()>> operations = std::move(entry->second);
    opsAwaitingLoad_.erase(entry);
    for (const std::function<void()>& operation : operations) operation();
  }
}

}  // namespace tessaro::audio_engine::engine
