// The live effects host: made on demand, kept in step with the project's effect records (fully
// after a project load, only the changed multi-effect lanes and added plug-ins after a records
// change, in place while a play uses it), lent to exports, and the work that waits for a loan's end.
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/core/system/log.h"
#include "engine/effects/fxrack_host.h"
#include "engine/engine/engine_impl.h"
#include "engine/export/effects/multi_effect_presets.h"
#include "engine/export/synth/synth_session.h"
#include "engine/model/project/project.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr const char* kNoInstance = "the effects library gave no instance";
constexpr const char* kAfterExport = "the live effects after an export: ";

// The lanes of a play's synth that go through the effects: every clip lane and the master.
std::vector<std::int32_t> playLanes() {
  std::vector<std::int32_t> lanes;
  for (std::size_t lane = 0; lane < automation::kClipLanes; ++lane) lanes.push_back(static_cast<std::int32_t>(lane));
  lanes.push_back(automation::kProductionLane);
  return lanes;
}

// Throws when the host returns an empty id. Its callers catch this for each effect, so one failed
// load costs a lane that effect and not its others.
void loadMultiEffect(effects::FxrackHost& host, const exporter::EffectsOptions& options, std::int32_t lane,
                     const std::string& name) {
  const std::string preset = exporter::multiEffectPreset(options.assets, name);
  const std::string id = host.loadMultiEffectLive(lane, name, preset.data(), static_cast<std::int32_t>(preset.size()));
  if (id.empty()) throw std::runtime_error(kNoInstance);
}

}  // namespace

// Leaves liveHost_ as it was when there are no effects options, and throws when the library cannot
// be opened, so callers must still test liveHost_ afterwards.
void Engine::Impl::makeLiveHost() {
  const std::optional<exporter::EffectsOptions> effects = effectsOptions();
  if (!effects) return;
  std::string error;
  std::unique_ptr<effects::FxrackHost> made =
      effects::FxrackHost::create(effects->library.string(), &error, effects->logFile.string());
  if (!made) throw std::runtime_error("fxrack: " + error);
  made->setMultiEffectCore(exporter::multiEffectLibraryPath(effects->assets).string());
  // Creation has succeeded by now, so a throw above leaves the current host in place. The new host
  // is stored before the old one is destroyed, so liveHost_ already points to the new one during
  // that destruction.
  std::unique_ptr<effects::FxrackHost> previous = std::move(liveHost_);
  liveHost_ = std::move(made);
  previous.reset();
  liveHost_->setHostEventListener([this](const std::string& event) {
    if (options_.events != nullptr) options_.events->pluginHostEvent(event);
  });
  // A failed start is said by the first plug-in load that it fails.
  liveHost_->startPluginHost();
  liveHost_->setParameterChangedListener([this](std::int32_t lane, const std::string& pluginId,
                                                const std::string& parameterName, const std::string& parameterId,
                                                float value) {
    onPluginParameterChanged(lane, pluginId, parameterName, parameterId, value);
  });
}

// Takes one of three ways: nothing when the host already holds this project object and load count,
// changes in place while the host is lent, or a set-up. The comparison is by pointer, so an equal
// project in a new object still goes on.
void Engine::Impl::syncLiveEffects(const std::shared_ptr<const model::Project>& project) {
  if (liveHost_) {
    if (project == hostProject_ && hostLoadCount_ == projectLoadCount()) return;
    if (liveHostLent()) {
      followRecordsLive(project);
      return;
    }
  }
  std::vector<std::string> notes;
  std::vector<exporter::MultiEffectFailure> failures;
  std::vector<exporter::PluginLoadFailure> plugins;
  // The set-up writes hostProject_ and hostLoadCount_ as its last steps. After a throw they still
  // describe the earlier state, so the next call with this project tries again.
  try {
    plugins = setUpLiveEffects(project, notes, failures);
  } catch (const std::exception& error) {
    failPlay(error.what());
    return;
  }
  if (options_.events != nullptr) {
    for (const exporter::PluginLoadFailure& failure : plugins) {
      options_.events->pluginLoadFailed(failure.lane, failure.pluginId, failure.error);
    }
  }
  for (const std::string& note : notes) addPlayNote(note);
  for (const exporter::MultiEffectFailure& failure : failures) reportMultiEffectFailure(failure);
  // The set-up may have replaced records that were loading with ones that are not, so operations
  // queued on them can run now.
  runOpsAwaitingLoad();
}

// With the load count unchanged only the differences are applied; otherwise everything is loaded
// again. Plug-in failures are returned and multi-effect failures go to the argument, while notes
// are filled by the full way alone.
std::vector<exporter::PluginLoadFailure> Engine::Impl::setUpLiveEffects(
    const std::shared_ptr<const model::Project>& project, std::vector<std::string>& notes,
    std::vector<exporter::MultiEffectFailure>& failures) {
  if (!liveHost_) makeLiveHost();
  if (!liveHost_) return {};
  // Read once, before the work. If the count goes from 4 to 5 during the set-up, 4 is stored at
  // the end, and the next sync sees the difference and makes a full set-up.
  const std::uint64_t loads = projectLoadCount();
  std::vector<exporter::PluginLoadFailure> plugins;
  if (hostProject_ && hostLoadCount_ == loads) {
    const std::map<PluginKey, WantedPlugin> wanted = wantedPlugins(*project);
    // Must come before the loop: it erases wanted records whose removal is still pending, and the
    // loop then finds them missing and loads them afresh.
    reconcileLivePlugins(wanted);
    for (const auto& [key, want] : wanted) {
      // A failed plug-in keeps its record, so it is skipped here too and is not tried again at
      // each records change.
      if (livePlugins_.contains(key)) continue;
      LivePlugin record;
      // A library without live hosting loads no plug-in; the full set-up's note said so.
      const std::string error = liveHost_->hasLiveHosting() ? exporter::loadProjectPlugin(*liveHost_, *want.plugin,
                                                                                          *want.instance, std::nullopt)
                                                            : std::string();
      // Without live hosting the record is marked failed although the error is empty, so nothing
      // is added to the returned failures.
      record.failed = !error.empty() || !liveHost_->hasLiveHosting();
      livePlugins_[key] = record;
      if (!error.empty()) plugins.push_back({key.first, key.second, error});
    }
    const bool changed = channelSignature(hostProject_.get()) != channelSignature(project.get());
    // What was added during a play forces this even when the signatures are equal: it was loaded
    // after the lane's other effects, which need not be its place in the project.
    if (changed || !liveAddedMultiEffects_.empty() || !appendedLanes_.empty()) {
      core::log(core::LogLevel::info, std::string("live effects: the multi-effect lanes set up again (") +
                                          (changed ? "the set changed" : "appended during a play") + ")");
      std::vector<exporter::MultiEffectFailure> lanes = setUpMultiEffectLanes(*project);
      failures.insert(failures.end(), lanes.begin(), lanes.end());
    }
  } else {
    core::log(core::LogLevel::info, std::string("live effects: a full set-up (") +
                                        (hostProject_ ? "a project load" : "no project set up") + ")");
    // The states are read from the plug-ins before the load below and passed to it as overrides,
    // keyed by lane and plug-in id. Forced, so changes whose waiting time has not passed are
    // included.
    std::vector<SavedPluginState> refreshed;
    refreshPluginStates(true, &refreshed);
    exporter::StateOverrides overrides;
    for (SavedPluginState& saved : refreshed) overrides[{saved.lane, saved.pluginId}] = std::move(saved.state);
    exporter::ProjectEffectsResult result =
        exporter::loadProjectEffects(*liveHost_, *project, *effectsOptions(), notes, true, overrides);
    failures = std::move(result.multiEffectFailures);
    liveCounters_.effectSetups.fetch_add(1);
    plugins = std::move(result.pluginResults);
    rebuildLivePlugins(*project, plugins);
  }
  liveHost_->setMultiEffectNames(exporter::multiEffectNames(*project));
  // A lane the library makes on its first use would be made on the render thread, when a seek or
  // the mix first reaches a track on it: every lane a play can sound on is made here.
  liveHost_->prepareLanes(playLanes());
  // From here on the host counts as holding this project, so the lists of what a play added on top
  // of the earlier one are emptied.
  hostProject_ = project;
  hostLoadCount_ = loads;
  liveAddedMultiEffects_.clear();
  appendedLanes_.clear();
  return plugins;
}

// Reloads whole lanes, so the effects of each are loaded in the project's order. If lane 1 had A
// and now has A and B while lane 3 is unchanged, the set starts as {1, 3}, lane 3 is dropped, and
// on lane 1 A is removed before A and B are loaded.
std::vector<exporter::MultiEffectFailure> Engine::Impl::setUpMultiEffectLanes(const model::Project& project) {
  const auto hostNames = namesByLane(hostProject_.get());
  const auto hostPairs = pairsByLane(hostProject_.get());
  const auto names = namesByLane(&project);
  const auto pairs = pairsByLane(&project);
  std::set<std::int32_t> lanes;
  for (const auto* byLane : {&hostNames, &names}) {
    for (const auto& entry : *byLane) lanes.insert(entry.first);
  }
  for (const auto* byLane : {&hostPairs, &pairs}) {
    for (const auto& entry : *byLane) lanes.insert(entry.first);
  }
  // A lane missing on both sides is equal, but one missing on a single side is a change, so a lane
  // just emptied or first used stays in the set.
  const auto same = [](const auto& a, const auto& b, std::int32_t lane) {
    const auto left = a.find(lane);
    const auto right = b.find(lane);
    if (left == a.end() || right == b.end()) return left == a.end() && right == b.end();
    return left->second == right->second;
  };
  for (auto lane = lanes.begin(); lane != lanes.end();) {
    lane = same(hostNames, names, *lane) && same(hostPairs, pairs, *lane) ? lanes.erase(lane) : std::next(lane);
  }
  // Inserted after the comparison, which would otherwise drop them again when both projects agree
  // on the lane.
  for (const MultiEffectPlacement& added : liveAddedMultiEffects_) lanes.insert(added.first);
  lanes.insert(appendedLanes_.begin(), appendedLanes_.end());

  // Built from hostProject_ and liveAddedMultiEffects_, so this must run before the caller updates
  // them; afterwards the old effects could no longer be found for removal.
  const std::set<MultiEffectPlacement> loaded = liveMultiEffects();
  const std::optional<exporter::EffectsOptions> options = effectsOptions();
  std::vector<exporter::MultiEffectFailure> failures;
  for (const std::int32_t lane : lanes) {
    for (const MultiEffectPlacement& placement : loaded) {
      if (placement.first == lane) liveHost_->removeMultiEffectLive(lane, placement.second);
    }
    const auto wanted = names.find(lane);
    // A lane the project no longer uses is only emptied.
    if (wanted == names.end()) continue;
    for (const std::string& name : wanted->second) {
      try {
        loadMultiEffect(*liveHost_, *options, lane, name);
      } catch (const std::exception& error) {
        failures.push_back({lane, name, error.what()});
      }
      // Done after each load, failed or not, so that events and messages do not wait for the whole
      // list.
      liveHost_->handleEvents();
      if (options->pumpMessages) options->pumpMessages();
    }
  }
  return failures;
}

// Changes the host while it is lent: plug-ins load asynchronously, and multi-effects are added or
// removed one by one instead of by whole lanes.
void Engine::Impl::followRecordsLive(const std::shared_ptr<const model::Project>& project) {
  const std::map<PluginKey, WantedPlugin> wanted = wantedPlugins(*project);
  reconcileLivePlugins(wanted);
  for (const auto& [key, want] : wanted) {
    if (livePlugins_.contains(key)) continue;
    LivePlugin& record = livePlugins_[key];
    if (!liveHost_->hasLiveHosting()) {
      record.failed = true;
      continue;
    }
    // Set before the load starts, so that its result and any operation for this plug-in find the
    // record in its loading state.
    record.loading = true;
    // Copied for the callback, because the wanted entry points into a project that may be gone
    // when the result comes.
    const std::string savedState = want.instance->state;
    const std::uint32_t ticket = liveHost_->loadPluginAsync(
        key.first, exporter::pluginDescription(*want.plugin), key.second,
        [this, lane = key.first, pluginId = key.second, savedState](const std::string& result) {
          onPluginLoadResult(lane, pluginId, savedState, result);
        });
    // A zero ticket means the load was refused. The loading mark must then be cleared here, or
    // operations for this plug-in would be queued behind a load that is not running. The record is
    // looked up again by key instead of relying on the reference taken before the call.
    if (ticket == 0) {
      LivePlugin& refused = livePlugins_[key];
      refused.loading = false;
      refused.failed = true;
      if (options_.events != nullptr) {
        options_.events->pluginLoadFailed(key.first, key.second, "the effects library refused the load");
      }
    }
  }

  // Taken before the loop below erases from liveAddedMultiEffects_. Otherwise an effect added
  // during the play that these records now name would look absent and be loaded a second time.
  const std::set<MultiEffectPlacement> loaded = liveMultiEffects();
  const std::set<MultiEffectPlacement> wantedPlacements = placementSet(project.get());
  for (const MultiEffectPlacement& placement : placementSet(hostProject_.get())) {
    if (!wantedPlacements.contains(placement)) liveHost_->removeMultiEffectLive(placement.first, placement.second);
  }
  const std::set<MultiEffectPlacement> current = placementSet(this->project().get());
  // An added effect that these records name stops being an extra. One named only by the current
  // project stays, since this revision may be older than that one. One named by neither is
  // removed.
  for (auto added = liveAddedMultiEffects_.begin(); added != liveAddedMultiEffects_.end();) {
    if (wantedPlacements.contains(*added)) {
      added = liveAddedMultiEffects_.erase(added);
    } else if (current.contains(*added)) {
      ++added;
    } else {
      liveHost_->removeMultiEffectLive(added->first, added->second);
      added = liveAddedMultiEffects_.erase(added);
    }
  }
  for (const exporter::MultiEffectUse& use : exporter::multiEffectList(*project)) {
    if (loaded.contains({use.lane, use.name})) continue;
    addLiveMultiEffect({use.lane, use.name});
    // Remembered so that the next set-up outside a play reloads the lane in the project's order.
    appendedLanes_.insert(use.lane);
  }
  liveHost_->setMultiEffectNames(exporter::multiEffectNames(*project));
  // hostLoadCount_ is left alone: if a project load came during the play, the counts still differ,
  // and the first sync after the play makes a full set-up.
  hostProject_ = project;
}

// Does not make a host, and skips the change while an export runs, because endLiveHostLoan syncs
// to the current project afterwards. The captured pointer keeps this revision alive until the task
// runs.
void Engine::Impl::effectChanges(const std::shared_ptr<const model::Project>&,
                                 const std::shared_ptr<const model::Project>& project) {
  if (!options_.effects) return;
  postToMessageThread([this, project] {
    if (liveHost_ && !exportRunning()) syncLiveEffects(project);
  });
}

// Makes and fills the host ahead of its first use. The project is read when the task runs, so a
// change made after posting is included.
void Engine::Impl::warmEffects() {
  if (!options_.effects) return;
  postToMessageThread([this] {
    if (closing() || exportRunning()) return;
    if (std::shared_ptr<const model::Project> current = project()) syncLiveEffects(current);
  });
}

void Engine::Impl::loadAddedMultiEffects(const std::shared_ptr<const model::Project>& project) {
  if (!options_.effects || overridesWait_.load() == 0) return;
  postToMessageThread([this, project] {
    if (!liveHost_ || !liveHostLent() || closing()) return;
    const std::set<MultiEffectPlacement> loaded = liveMultiEffects();
    for (const exporter::MultiEffectUse& use : exporter::multiEffectList(*project)) {
      if (loaded.contains({use.lane, use.name})) continue;
      addLiveMultiEffect({use.lane, use.name});
      // Inserted even when the load failed. The effect then counts as loaded and is not tried
      // again during the play, but the next set-up of its lane does try it.
      liveAddedMultiEffects_.insert({use.lane, use.name});
    }
    liveHost_->setMultiEffectNames(exporter::multiEffectNames(*project));
  });
}

// Syncs with the current project before it returns the host, so a call can load plug-ins and take
// long. The result is null without effects options or when no host could be made; while closing,
// whatever exists is returned as it is.
effects::FxrackHost* Engine::Impl::liveHost() {
  if (!options_.effects) return nullptr;
  if (closing()) return liveHost_.get();
  if (std::shared_ptr<const model::Project> current = project()) {
    syncLiveEffects(current);
  } else if (!liveHost_) {
    try {
      makeLiveHost();
    } catch (const std::exception& error) {
      core::log(core::LogLevel::error, error.what());
    }
  }
  return liveHost_.get();
}

std::set<MultiEffectPlacement> Engine::Impl::liveMultiEffects() const {
  std::set<MultiEffectPlacement> placements = placementSet(hostProject_.get());
  placements.insert(liveAddedMultiEffects_.begin(), liveAddedMultiEffects_.end());
  return placements;
}

// Reports a failure instead of throwing, so the callers' loops go on to the next effect.
void Engine::Impl::addLiveMultiEffect(const MultiEffectPlacement& placement) {
  try {
    loadMultiEffect(*liveHost_, *options_.effects, placement.first, placement.second);
  } catch (const std::exception& error) {
    reportMultiEffectFailure({placement.first, placement.second, error.what()});
  }
}

void Engine::Impl::reportMultiEffectFailure(const exporter::MultiEffectFailure& failure) {
  addPlayNote("multi-effect " + failure.name + " did not load on lane " + std::to_string(failure.lane) +
              ": the lane plays without it (" + failure.error + ")");
  if (options_.events != nullptr) options_.events->effectLoadFailed(failure.lane, failure.name, failure.error);
}

// Returns null when the host cannot be lent, which includes a play using it, another export
// running and plug-in loads still in flight. A successful loan must be ended by endLiveHostLoan,
// which clears the running mark.
effects::FxrackHost* Engine::Impl::lendLiveHost(bool exportHasEffects, bool exportLoadsEffects) {
  if (!liveHost_ || liveHostLent() || exportRunning() || closing() || !exportHasEffects || !exportLoadsEffects ||
      liveHost_->pendingLoadCount() != 0) {
    return nullptr;
  }
  savedPluginStates_.clear();
  // Must come before exportRunning_ is set, since refreshPluginStates returns at once while an
  // export runs and nothing would be saved.
  refreshPluginStates(true, &savedPluginStates_);
  exportRunning_.store(1);
  return liveHost_.get();
}

// Takes the host back. When all was loaded, the host is recorded as holding the export's project;
// otherwise its content is treated as unknown.
void Engine::Impl::endLiveHostLoan(const std::shared_ptr<const model::Project>& project, std::uint64_t loadCount,
                                   bool allLoaded) {
  // Cleared first, because the deferred tasks at the end do not run while it is set.
  exportRunning_.store(0);
  if (liveHost_ && liveHost_->hasBackgroundBypassProcessing()) liveHost_->setBackgroundBypassProcessing(false);
  if (liveHost_ && allLoaded) {
    rebuildLivePlugins(*project, {});
    hostProject_ = project;
    hostLoadCount_ = loadCount;
    liveAddedMultiEffects_.clear();
    appendedLanes_.clear();
    if (liveHost_->hasLiveHosting()) {
      for (const auto& [key, record] : livePlugins_) liveHost_->enablePluginProcessing(key.first, key.second, false);
      // Puts back the states read when the loan began. Only plug-ins with a changed parameter not
      // yet followed by a state report have an entry.
      for (const SavedPluginState& saved : savedPluginStates_) {
        liveHost_->setPluginState(saved.lane, saved.pluginId, saved.state);
      }
    }
  } else {
    // With no project on record, the sync below cannot return early or apply differences, so it
    // makes a full set-up.
    hostProject_.reset();
  }
  savedPluginStates_.clear();
  if (closing()) {
    deferredLive_.clear();
    return;
  }
  // The live effects follow the project first, then what was deferred while the host was lent.
  runLiveTask([this] {
    if (std::shared_ptr<const model::Project> current = this->project()) syncLiveEffects(current);
  });
  runDeferredLive();
}

// A task also waits while older ones are queued, even if the export has ended, so that tasks keep
// the order in which they came.
void Engine::Impl::runOrDeferLive(std::function<void()> task) {
  if (exportRunning() || !deferredLive_.empty()) {
    deferredLive_.push_back(std::move(task));
    return;
  }
  task();
}

// The conditions are tested before each task, because a task may itself start an export; the rest
// then stays queued. Each is taken off the queue before it runs, so it cannot run twice.
void Engine::Impl::runDeferredLive() {
  while (!deferredLive_.empty() && !exportRunning() && !closing()) {
    const std::function<void()> task = std::move(deferredLive_.front());
    deferredLive_.pop_front();
    runLiveTask(task);
  }
}

// Turns exceptions into play notes, so one failing task does not keep the queued ones from
// running.
void Engine::Impl::runLiveTask(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    addPlayNote(kAfterExport + std::string(error.what()));
  } catch (...) {
    addPlayNote(kAfterExport + std::string("an unknown exception"));
  }
}

void Engine::Impl::endLiveHostUse() {
  if (liveHost_) liveHost_->setSnapshotPinning(false);
  // Cleared last: from here on syncLiveEffects may set lanes up again instead of changing them in
  // place.
  liveHostLent_.store(0);
}

void Engine::Impl::tearDownLiveEffects() {
  liveHost_.reset();
  hostProject_.reset();
  livePlugins_.clear();
}

// The function runs on the message thread, or once the export has ended, and must accept a null
// host.
void Engine::Impl::withLiveEffects(std::function<void(effects::FxrackHost*)> fn) {
  postToMessageThread([this, fn = std::move(fn)] { runOrDeferLive([this, fn] { fn(liveHost()); }); });
}

void Engine::Impl::withLivePlugin(std::int32_t lane, const std::string& pluginId,
                                  std::function<void(effects::FxrackHost*)> fn) {
  postToMessageThread([this, key = PluginKey{lane, pluginId}, fn = std::move(fn)] {
    runOrDeferLive([this, key, fn] {
      // Called before the record is looked up, since the sync inside it can add the record or
      // start its load.
      effects::FxrackHost* host = liveHost();
      const auto record = livePlugins_.find(key);
      if (record != livePlugins_.end() && record->second.loading) {
        // The queued operation reads liveHost_ directly: it may be run from the end of
        // syncLiveEffects, where liveHost() would start another sync inside the first.
        opsAwaitingLoad_[key].push_back([this, fn] { fn(liveHost_.get()); });
        return;
      }
      fn(host);
    });
  });
}

}  // namespace tessaro::audio_engine::engine
