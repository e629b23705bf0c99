#pragma once
// The synth side of one render of a mix: the synth configuration, the stream cache the feeds fill,
// the synth controller over it and the chain of effects hosts the synth calls, outermost first: the
// dry-on-error host (when asked), the timing host, and the effects library host (the session's own,
// or one it is given). Also the lane primer that warms up the effects of lanes about to sound, and
// the loading of a project's plug-ins and multi-effects that the live effects host reuses.
//
// No lock of its own: its owner makes, begins, renders and destroys it from one thread at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/export/effects/effects_options.h"
#include "engine/export/checks/plugin_load_failure.h"
#include "engine/export/synth/synth_config.h"
#include "engine/synth/channels/replaced_controls.h"
#include "engine/synth/stream_cache.h"
#include "engine/synth/synth_controller.h"

namespace tessaro::audio_engine::automation {
class ControlEvaluator;
}
namespace tessaro::audio_engine::model {
struct Project;
struct VstEffect;
struct EffectChannel;
}  // namespace tessaro::audio_engine::model
namespace tessaro::audio_engine::schedule {
struct ScheduledNote;
struct LaneStep;
}  // namespace tessaro::audio_engine::schedule
namespace tessaro::audio_engine::effects {
class FxrackHost;
struct PluginDescription;
}

namespace tessaro::audio_engine::exporter {

class TimedEffectsHost;
class DryOnErrorEffectsHost;

struct SynthSessionOptions {
  std::optional<EffectsOptions> effects;
  std::uint32_t threads = 0;
  bool automaticVolume = false;
  bool pipelineEffects = true;
  bool forceEffectsJobs = false;
  bool fastEq = false;
  // An existing host to render through (the engine's live host); not owned.
  effects::FxrackHost* host = nullptr;
  bool prepareEffects = true;
  bool loadEffects = true;
  // The lanes the render will process (the master lane is added): with prepareEffects, the host
  // makes them before the render rather than at their first use on the render thread.
  std::vector<std::int32_t> lanes;
  std::function<void(const std::string&)> onEffectsError;
  std::function<void()> beforeEffectsCall;
};

// A note the synth has not started yet: its start, its record and its release.
struct PendingNote {
  double time = 0.0;
  synth::NoteRecord note;
  double releaseTime = 0.0;
  double releaseLength = 0.0;
};

// {lane, plug-in id} -> a saved state that replaces the project's stored one.
using StateOverrides = std::map<std::pair<std::int32_t, std::string>, std::string>;

struct ProjectEffectsResult {
  std::uint64_t pluginsLoaded = 0;
  std::uint64_t multiEffectsLoaded = 0;
  std::vector<PluginLoadFailure> pluginResults;
  std::vector<MultiEffectFailure> multiEffectFailures;
};

class SynthSession {
 public:
  using RecordCallback = synth::SynthController::RecordCallback;
  class LaneFilterHost;
  class Primer;

  // Throws std::runtime_error ("fxrack: ...", "the synth did not initialize", "the plugin host did
  // not start: ..."); a multi-effect that does not load throws with its own error.
  SynthSession(const model::Project& project, const automation::ControlEvaluator& evaluator,
               SynthSessionOptions options, std::vector<std::string>& notes);
  ~SynthSession();
  SynthSession(const SynthSession&) = delete;
  SynthSession& operator=(const SynthSession&) = delete;

  void begin(const model::Project& project, RecordCallback callback, bool applyOutputGain);
  // Renders ahead on the lanes only, discarding the output; the number of blocks rendered. The
  // notes are the caller's, read in place. The primer is made on the first call; later calls
  // allocate only for the voices of the notes, as any note started on the synth does. What the
  // control table replaces in the primer's desk goes to `replaced` (empty before), for the caller
  // to free where it may.
  std::int32_t primeLanes(double at, double seconds, const std::vector<std::int32_t>& lanes,
                          const std::vector<const PendingNote*>& notes,
                          const std::vector<schedule::LaneStep>& updates, const ControlTable* controls,
                          synth::ReplacedControls& replaced);
  double effectsSeconds() const;
  // Ends the session's work with the effects library, on the message thread: the queued effects
  // work flushed, every ticket redeemed. What is left of the session calls the library no more and
  // may be destroyed on any thread; its own host, if it made one, is handed back, to be destroyed
  // on the message thread.
  std::unique_ptr<effects::FxrackHost> releaseEffects();

  synth::SynthController& controller() { return *controller_; }
  synth::StreamCache& streamCache() { return streamCache_; }
  const SynthConfig& config() const { return config_; }
  // The effects library host in use (the session's own or the one it was given), or null.
  effects::FxrackHost* effectsHost() const { return hostInUse_; }
  bool ownsHost() const { return ownHost_ != nullptr; }
  // The host the synth engine calls: the outermost wrapper, or null without effects.
  synth::IEffectsHost* outermostHost() const;
  TimedEffectsHost* timingHost() const { return timing_.get(); }
  std::uint64_t multiEffectsLoaded() const { return multiEffectsLoaded_; }
  std::uint64_t pluginsLoaded() const { return pluginsLoaded_; }
  const std::vector<PluginLoadFailure>& pluginResults() const { return pluginResults_; }
  // A live play's session (the engine marks it after the construction).
  bool live = false;

 private:
  std::unique_ptr<effects::FxrackHost> ownHost_;
  effects::FxrackHost* hostInUse_ = nullptr;
  SynthConfig config_;
  std::unique_ptr<TimedEffectsHost> timing_;
  std::unique_ptr<DryOnErrorEffectsHost> dryOnError_;
  synth::StreamCache streamCache_;
  std::unique_ptr<synth::SynthController> controller_;
  std::unique_ptr<Primer> primer_;
  std::uint64_t multiEffectsLoaded_ = 0;
  std::uint64_t pluginsLoaded_ = 0;
  std::vector<PluginLoadFailure> pluginResults_;
};

// Resets the host and loads the project's plug-ins and multi-effects as a session does; with
// `collectFailures` a failing multi-effect is listed instead of thrown.
ProjectEffectsResult loadProjectEffects(effects::FxrackHost& host, const model::Project& project,
                                        const EffectsOptions& options, std::vector<std::string>& notes,
                                        bool collectFailures, const StateOverrides& stateOverrides);
// Loads one plug-in instance of the project into the host; the error text, empty on success.
std::string loadProjectPlugin(effects::FxrackHost& host, const model::VstEffect& plugin,
                              const model::EffectChannel& instance, const std::optional<std::string>& stateOverride);

// The library's description of a project plug-in, as the loads pass it.
effects::PluginDescription pluginDescription(const model::VstEffect& plugin);
// What a load's result text means for the plug-in: restores the saved state after a load that
// succeeded and records the loaded id; the error text, empty on success.
std::string pluginLoadOutcome(effects::FxrackHost& host, std::int32_t lane, const std::string& pluginId,
                              const std::string& text, const std::string& state);

// The schedule's records as the synth controller takes them.
synth::NoteRecord synthNote(const schedule::ScheduledNote& note);
// The same written into a kept record, whose source key keeps its room: a record made per note
// would free a key of over 15 characters on the render thread.
void synthNote(const schedule::ScheduledNote& note, synth::NoteRecord& into);
// The step itself, not a copy: a copy's buffers would be freed on the render thread.
const schedule::LaneStep& synthControlUpdate(const schedule::LaneStep& update);

}  // namespace tessaro::audio_engine::exporter
