/*
 * Sets up a synth controller over a project, with an effects host that is lent or its own, and
 * starts recordings on it. The constructor does the work in order: host, configuration,
 * controller, wrappers around the host, then plug-ins, multi-effects and lanes. begin clears the
 * channels and starts the recording; primeLanes renders ahead on a second controller that shares
 * the stream cache and the effects wrappers. The free functions load a project's effects into a
 * host without a session, and the constructor uses the same loading helpers.
 */
#include "engine/export/synth/synth_session.h"

#include <cmath>
#include <stdexcept>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/effects/fxrack_host.h"
#include "engine/effects/library_text.h"
#include "engine/export/effects/dry_on_error_effects_host.h"
#include "engine/export/synth/lane_primer.h"
#include "engine/export/effects/multi_effect_presets.h"
#include "engine/export/effects/timed_effects_host.h"
#include "engine/model/project/project.h"
#include "engine/schedule/beats/lane_step.h"
#include "engine/schedule/beats/scheduled_note.h"
#include "engine/synth/kernels/fast_real_fft.h"

namespace tessaro::audio_engine::exporter {
namespace {

constexpr const char* kNoLiveHosting =
    "the effects library cannot host the project's plugins (it is before the live-hosting ABI, M5e): they play dry";

// The desk's lanes (channels 0 to 63).
constexpr std::size_t kPrimedLanes = 64;

// Lets the library deliver what the load left pending, then the application's thread its turn.
void pumpAfterLoad(effects::FxrackHost& host, const EffectsOptions& options) {
  host.handleEvents();
  if (options.pumpMessages) options.pumpMessages();
}

// Loads the list plug-ins, then the master's, and returns how many loaded without an error. A
// failure does not stop the loop: it goes into failures for the program and into notes as a
// sentence, and the next instance follows.
std::uint64_t loadPlugins(effects::FxrackHost& host, const model::Project& project, const EffectsOptions& options,
                          std::vector<std::string>& notes, std::vector<PluginLoadFailure>& failures,
                          const StateOverrides& overrides) {
  if (!project.usesPlugins()) return 0;
  if (!host.hasLiveHosting()) {
    notes.push_back(kNoLiveHosting);
    return 0;
  }
  std::uint64_t loaded = 0;
  for (const std::vector<model::VstEffect>* list : {&project.vstListEffects, &project.vstListMaster}) {
    for (const model::VstEffect& plugin : *list) {
      for (const model::EffectChannel& instance : plugin.channelList) {
        // Overrides are looked up by channel and instance together, so one instance can get
        // another state while the rest keep their saved one.
        const auto override = overrides.find({instance.channelNr, instance.instanceId});
        const std::optional<std::string> state =
            override != overrides.end() ? std::optional<std::string>(override->second) : std::nullopt;
        const std::string error = loadProjectPlugin(host, plugin, instance, state);
        if (!error.empty()) {
          failures.push_back({instance.channelNr, instance.instanceId, error});
          notes.push_back("plugin " + plugin.name + " did not load on channel " +
                          std::to_string(instance.channelNr) + ": " + error);
        } else {
          ++loaded;
        }
        pumpAfterLoad(host, options);
      }
    }
  }
  return loaded;
}

// With failures null the first failure is thrown on and ends the loading; with a list, each
// failure is recorded and the loop goes on. The preset is read inside the try, so an exception
// from reading it is treated like a refused load.
std::uint64_t loadMultiEffects(effects::FxrackHost& host, const model::Project& project, const EffectsOptions& options,
                               std::vector<MultiEffectFailure>* failures) {
  std::uint64_t loaded = 0;
  host.setMultiEffectNames(multiEffectNames(project));
  for (const MultiEffectUse& use : multiEffectList(project)) {
    try {
      const std::string preset = multiEffectPreset(options.assets, use.name);
      const std::string id =
          host.loadMultiEffect(use.lane, use.name, preset.data(), static_cast<std::int32_t>(preset.size()));
      // An empty id is the host's sign of failure; throwing here sends it through the same catch
      // as the other errors.
      if (id.empty()) {
        throw std::runtime_error("fxrack: multi-effect " + use.name + " did not load on channel " +
                                 std::to_string(use.lane));
      }
    } catch (const std::exception& error) {
      if (failures == nullptr) throw;
      failures->push_back({use.lane, use.name, error.what()});
      continue;
    }
    ++loaded;
    pumpAfterLoad(host, options);
  }
  return loaded;
}

// The session's synth and the primer's both come through here, over the same stream cache. setup's
// outcome is read from the controller afterwards; the callers dereference engine() without a check
// of their own, relying on this one.
void initialise(synth::SynthController& controller, const SynthConfig& config, synth::StreamCache& cache,
                const char* failure) {
  controller.setup(config.channels, config.controls.entries, &cache, config.sampleRate,
                   config.controller.synth.threads);
  if (!controller.ready() || controller.engine() == nullptr) throw std::runtime_error(failure);
}

}  // namespace

SynthSession::SynthSession(const model::Project& project, const automation::ControlEvaluator& evaluator,
                           SynthSessionOptions options, std::vector<std::string>& notes) {
  // A lent host takes precedence: then no library is opened here and ownHost_ stays null, which
  // later tells the two cases apart.
  if (options.effects && options.host == nullptr) {
    std::string error;
    ownHost_ =
        effects::FxrackHost::create(options.effects->library.string(), &error, options.effects->logFile.string());
    if (!ownHost_) throw std::runtime_error("fxrack: " + error);
    ownHost_->setMultiEffectCore(multiEffectLibraryPath(options.effects->assets).string());
  }
  hostInUse_ = options.host != nullptr ? options.host : ownHost_.get();
  config_ = synthConfig(evaluator, hostInUse_ != nullptr, options.threads);
  controller_ = std::make_unique<synth::SynthController>(config_.controller);
  initialise(*controller_, config_, streamCache_, "the synth did not initialize");
  synth::Engine& engine = *controller_->engine();
  if (hostInUse_ != nullptr) {
    // Calls run from the engine through the optional dry-on-error wrapper to the timing wrapper
    // and on to the host. The engine holds plain pointers, so the wrappers have to outlive its use
    // of them.
    timing_ = std::make_unique<TimedEffectsHost>(*hostInUse_);
    engine.effectsHost = timing_.get();
    if (options.onEffectsError) {
      dryOnError_ =
          std::make_unique<DryOnErrorEffectsHost>(*timing_, options.onEffectsError, options.beforeEffectsCall);
      engine.effectsHost = dryOnError_.get();
    }
  }
  engine.batchingRequested = options.pipelineEffects ? 1 : 0;
  engine.alwaysBatch = options.forceEffectsJobs ? 1 : 0;
  engine.fastEq = options.fastEq ? 1 : 0;
  // The fast equaliser's transform plans are made once per process, and making them frees a lot:
  // made here, before the render, the render thread finds them ready.
  if (options.fastEq) {
    try {
      synth::fastFftSetup(engine.options.blockSize);
    } catch (const std::invalid_argument&) {
      // A block size without plans fails where the transform runs, as it did.
    }
  }
  controller_->flushPending();
  engine.autoGain = options.automaticVolume ? 1 : 0;
  // Done only for the session's own host, and before loadPlugins below puts plug-ins into it. A
  // lent host's plug-in host is not started here.
  if (ownHost_ && options.prepareEffects && options.loadEffects && project.usesPlugins()) {
    ownHost_->setPluginHostWorkgroup(0);
    const std::string error = ownHost_->startPluginHost();
    if (!error.empty()) throw std::runtime_error("the plugin host did not start: " + error);
  }
  // Without prepareEffects the host keeps what it holds: no reset, no loading and no lanes
  // prepared. The reset has to come before the loading, or it would act on what was just loaded.
  if (hostInUse_ != nullptr && options.prepareEffects) {
    hostInUse_->reset();
    if (options.loadEffects) {
      // A lent host may come without effects options; defaults then stand in.
      const EffectsOptions effects = options.effects.value_or(EffectsOptions{});
      pluginsLoaded_ = loadPlugins(*hostInUse_, project, effects, notes, pluginResults_, {});
      // The null list makes a failed multi-effect throw out of the constructor, while a failed
      // plug-in above ends up in notes and pluginResults_.
      multiEffectsLoaded_ = loadMultiEffects(*hostInUse_, project, effects, nullptr);
    }
    if (!options.lanes.empty()) {
      // The master lane is added to a copy of the caller's list: lanes 3 and 5 become 3, 5 and 17.
      std::vector<std::int32_t> lanes = options.lanes;
      lanes.push_back(config_.channels.masterChannel);
      hostInUse_->prepareLanes(lanes);
    }
  }
  if (hostInUse_ != nullptr && hostInUse_->hasBackgroundBypassProcessing()) {
    // On for the session's own host or where this session prepares the effects; off for a lent
    // host that it leaves as it is.
    hostInUse_->setBackgroundBypassProcessing(ownHost_ != nullptr || options.prepareEffects);
  }
}

// Members go in reverse order: the primer and the controller before the wrappers and the host
// they point to, the own host last.
SynthSession::~SynthSession() = default;

// Both controllers let go of the effects before the host leaves the session. The result is null
// when the host was lent, as there is nothing to hand over.
std::unique_ptr<effects::FxrackHost> SynthSession::releaseEffects() {
  if (primer_ && primer_->controller) primer_->controller->releaseEffects();
  if (controller_) controller_->releaseEffects();
  // With this null a later primeLanes returns 0 at once and does not reach for the host through
  // the wrappers.
  hostInUse_ = nullptr;
  return std::move(ownHost_);
}

// Starts the recording on cleared channels, with the project's mutes and, if asked, its output
// gain set before the final start. The first start gets the callback without a move because the
// last one needs it again.
void SynthSession::begin(const model::Project& project, RecordCallback callback, bool applyOutputGain) {
  controller_->start(callback);
  controller_->stopChannel(-1);
  controller_->clearChannelState();
  controller_->stopChannel(-1);
  streamCache_.clearChannel(-1);
  controller_->clearChannelState();
  for (std::int32_t channel : project.editorSettings.mutedChannels) {
    // A muted list may name the master or a channel that has no mixer; both are passed over, so
    // the master is not muted from here.
    if (channel == config_.channels.masterChannel || controller_->channels()->mixerFor(channel) == nullptr) continue;
    controller_->muteChannel(channel, true);
  }
  if (applyOutputGain) {
    controller_->flushPending();
    // Decibels to a factor: 0 gives 1, -6 about 0.501 and 6 about 1.995.
    controller_->engine()->masterGain = std::pow(10.0, project.recordOutputGain / 20.0);
  }
  controller_->start(std::move(callback));
}

// Renders the given lanes up to just before output time at and discards the sound, so that their
// effects have run on the notes beforehand. Returns the number of blocks by which the clock was
// set back, or 0 when there was nothing to do. replaced is written only when controls is given;
// otherwise the primer keeps the controls it has.
std::int32_t SynthSession::primeLanes(double at, double seconds, const std::vector<std::int32_t>& lanes,
                                      const std::vector<const PendingNote*>& notes,
                                      const std::vector<schedule::LaneStep>& updates, const ControlTable* controls,
                                      synth::ReplacedControls& replaced) {
  // Written as a negated comparison so that a NaN length also ends here.
  if (hostInUse_ == nullptr || lanes.empty() || !(seconds > 0)) return 0;
  // Made at the first priming and kept for later ones. It goes into primer_ only after its setup
  // succeeded, so a failure that throws leaves primer_ null and the next call tries again.
  if (!primer_) {
    auto primer = std::make_unique<Primer>(*outermostHost());
    primer->controller = std::make_unique<synth::SynthController>(config_.controller);
    initialise(*primer->controller, config_, streamCache_, "the lane primer's synth did not initialize");
    synth::Engine& engine = *primer->controller->engine();
    engine.effectsHost = &primer->filter;
    engine.batchingRequested = 0;
    primer->controller->skipSourceCheck = true;
    // The empty callback is where the primer's output is dropped.
    primer->controller->start([](const std::vector<float>&, const synth::RecordMetaData&) {});
    // Room for every lane, so that setting the lanes of a priming allocates nothing.
    primer->filter.lanes.reserve(kPrimedLanes);
    primer_ = std::move(primer);
  }
  synth::SynthController& controller = *primer_->controller;
  synth::Engine& engine = *controller.engine();
  // What the priming lets go of goes where the session's own synth sends it.
  engine.discards = controller_->engine()->discards;
  // The primer still holds the state of the previous priming, so its channels are stopped before
  // the new controls and notes arrive.
  primer_->filter.lanes = lanes;
  controller.stopChannel(-1);
  if (controls != nullptr) replaced = controller.channels()->setControlsAndLimiter(controls->entries);
  for (const schedule::LaneStep& update : updates) controller.handleControlUpdates(update);
  const double d = engine.blockDuration;
  // Whole blocks that cover seconds, plus one. With d = 0.05 and seconds = 0.5 the quotient is 10,
  // n is 11 and the clock starts at at - 0.55. The 1e-9 keeps a quotient that rounding pushed
  // slightly above 10 from becoming 11.
  const auto c = static_cast<std::int32_t>(std::ceil(seconds / d - 1e-9));
  const std::int32_t n = c + 1;
  engine.time = at - n * d;
  // The block index starts c + 3 past the one where the last priming ended, so for c = 10 the
  // first priming starts at 13.
  primer_->blockCounter += c + 3;
  engine.blockIndex = primer_->blockCounter;
  for (const PendingNote* note : notes) {
    controller.addNote(note->time, note->note, note->releaseTime, note->releaseLength);
  }
  // The priming render's read misses are not the session's.
  const synth::StreamCache::MissCounts misses = streamCache_.missCounts();
  // Counted back from at, block edges lie at whole multiples of d; half a block short falls
  // between two of them, where rounding in the clock cannot decide whether one more block is
  // rendered.
  controller.renderUntil(at - 0.5 * d);
  streamCache_.restoreMissCounts(misses);
  primer_->blockCounter = engine.blockIndex;
  // Clearing a vector keeps its room, so the reserve made with the primer still serves the next
  // priming.
  primer_->filter.lanes.clear();
  return n;
}

double SynthSession::effectsSeconds() const { return timing_ ? timing_->totalSeconds() : 0.0; }

// Null when the session was made without a host. The primer is built on this, so its effects calls
// pass the same wrappers as the session's.
synth::IEffectsHost* SynthSession::outermostHost() const {
  if (dryOnError_) return dryOnError_.get();
  return timing_.get();
}

// Empties the host, then loads in the constructor's order, plug-ins before multi-effects. Failed
// plug-ins are always collected; a failed multi-effect is collected only with collectFailures and
// otherwise thrown, after the plug-ins have already been loaded.
ProjectEffectsResult loadProjectEffects(effects::FxrackHost& host, const model::Project& project,
                                        const EffectsOptions& options, std::vector<std::string>& notes,
                                        bool collectFailures, const StateOverrides& stateOverrides) {
  ProjectEffectsResult result;
  host.reset();
  result.pluginsLoaded = loadPlugins(host, project, options, notes, result.pluginResults, stateOverrides);
  result.multiEffectsLoaded =
      loadMultiEffects(host, project, options, collectFailures ? &result.multiEffectFailures : nullptr);
  return result;
}

// An override wins even when it is an empty string, and then no state is restored.
std::string loadProjectPlugin(effects::FxrackHost& host, const model::VstEffect& plugin,
                              const model::EffectChannel& instance, const std::optional<std::string>& stateOverride) {
  const std::string text = host.loadPlugin(instance.channelNr, pluginDescription(plugin), instance.instanceId);
  return pluginLoadOutcome(host, instance.channelNr, instance.instanceId, text, stateOverride.value_or(instance.state));
}

// A project without a stored description gives one with just the name and the format; the other
// fields keep their defaults.
effects::PluginDescription pluginDescription(const model::VstEffect& plugin) {
  effects::PluginDescription description;
  description.name = plugin.name;
  description.formatName = plugin.pluginType;
  if (plugin.pluginDescription) {
    const model::PluginDescription& stored = *plugin.pluginDescription;
    description.manufacturer = stored.manufacturerName;
    description.version = stored.version;
    description.fileOrIdentifier = stored.fileOrIdentifier;
    description.uniqueId = stored.uniqueId;
    description.descriptiveName = stored.descriptiveName;
    description.isEffect = stored.isEffect;
    description.xml = stored.xml;
  }
  return description;
}

// Reads the library's JSON answer, restores the state and returns the error text, empty for
// success. The state is tried only after a load without an error. If it does not restore, the
// caller gets an error, yet the plug-in is still marked as loaded when the answer named its id.
std::string pluginLoadOutcome(effects::FxrackHost& host, std::int32_t lane, const std::string& pluginId,
                              const std::string& text, const std::string& state) {
  const std::optional<nlohmann::json> result = effects::parseLibraryText(text);
  std::string error;
  std::optional<std::string> loadedId;
  if (!result || !result->is_object()) {
    error = "an unreadable result";
  } else {
    const auto message = result->find("errorMessage");
    // An errorMessage that is an empty string counts as no error; one that is not a string is
    // shown as its JSON text.
    if (message != result->end()) error = message->is_string() ? message->get<std::string>() : message->dump();
    const auto id = result->find("pluginId");
    if (error.empty() && id != result->end() && id->is_string()) loadedId = id->get<std::string>();
  }
  if (error.empty() && !state.empty() && !host.setPluginState(lane, pluginId, state)) {
    error = "its saved state did not restore";
  }
  if (loadedId) host.setPluginLoaded(lane, pluginId, *loadedId);
  return error;
}

synth::NoteRecord synthNote(const schedule::ScheduledNote& note) {
  synth::NoteRecord record;
  synthNote(note, record);
  return record;
}

// Writes into a record the caller may use again, so a hold left from an earlier note has to be
// reset below.
void synthNote(const schedule::ScheduledNote& note, synth::NoteRecord& record) {
  record.channel = note.lane;
  record.noteNumber = note.audioIndex;
  record.source = note.audioKey;
  record.sourceChannel = note.channel;
  record.gain = note.velocity;
  record.sourceOffset = note.sourcePosition;
  record.speed = note.rate;
  // The schedule's -1 is "no gain control", which the synth's unsigned field spells 0 (all ones would
  // name a control that does not exist and silence the note).
  record.gainControl = note.reserved < 0 ? 0u : static_cast<std::uint32_t>(note.reserved);
  record.sourceHold.reset();
}

// Returns the caller's own object, not a copy, so the result is valid only as long as update is.
const schedule::LaneStep& synthControlUpdate(const schedule::LaneStep& update) { return update; }

}  // namespace tessaro::audio_engine::exporter
