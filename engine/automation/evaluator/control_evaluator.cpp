// Construction of the control evaluator and the controls a lane must update.
#include "engine/automation/evaluator/control_evaluator.h"

#include <stdexcept>

#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::automation {

namespace {

using timeline::runtime::ClipTimeline;
using timeline::runtime::EffectEntry;

// Prepares in one constructor pass what the const value lookups read later: the catalogue of
// controls, one ClipControls per clip, an AutoEffect for transition sides and track effects, and
// tables indexed by control number. The steps depend on their order: effect parameters are
// registered before curve maps are built against the catalogue, clip records must exist before
// transitions and track effects fetch them with at(), and finish() comes last because it copies
// numbers and entry pointers out of the catalogue. activeControls later joins those tables with
// the names that the given clips use. The free functions create an evaluator for a matching
// project and timeline, and compare the dynamic numbers of two evaluators.
struct Limiter {
  std::string_view name;
  double defaultValue;
};

// The engine's own defaults of the production limiter, which differ from the registry's.
constexpr std::array<Limiter, 10> kLimiter{{
    {"production_effects_limiter_enabled", 1},
    {"production_effects_limiter_gain", -2},
    {"production_effects_limiter_ceiling", -0.2},
    {"production_effects_limiter_attack", 0},
    {"production_effects_limiter_release", 250},
    {"production_effects_limiter_knee", 0},
    {"production_effects_limiter_lookahead", 8},
    {"production_effects_limiter_soft_clip", 0.05},
    {"production_effects_limiter_stereo_link", 0.25},
    {"production_effects_limiter_envelope_mode", 1},
}};

// These lead the list that activeControls builds, but they are candidates only: a number without a
// usable catalogue entry is dropped by the realControls_ test at the end.
constexpr std::array<std::int32_t, 19> kFixedCandidates{7,    73,   72,   167,  141,  142,  143,  144,  145, 146,
                                                        1004, 1008, 1009, 1010, 1011, 1012, 1018, 1016, 1017};

// The real controls that virtual ones drive.
constexpr std::array<std::int32_t, 10> kMappedControls{20, 21, 90, 92, 114, 115, 210, 211, 213, 214};

// A name without a slash comes back whole, because find then gives npos: "filter_/8" yields
// "filter_", "volume" yields "volume".
std::string_view beforeSlash(std::string_view name) { return name.substr(0, name.find('/')); }

// Prefix and suffix may share a hyphen, so "virtual-stems-manual" matches as well as
// "virtual-stems-x-manual".
bool neverReported(std::string_view name) {
  return name.size() >= 14 && name.starts_with("virtual-stems-") && name.ends_with("-manual");
}

bool listedIn(const std::vector<model::ControlDefault>& defaults, std::string_view name) {
  for (const model::ControlDefault& entry : defaults) {
    if (entry.controlName == name) return true;
  }
  return false;
}

// Keeps the first of each value, in order.
template <class T, class Seen>
void appendOnce(std::vector<T>& list, Seen& seen, const T& value) {
  // insert reports true just for a value not seen before. With string_view values the set holds
  // views, so the text behind them must outlive it.
  if (seen.insert(value).second) list.push_back(value);
}

}  // namespace

// settled.mix must not be null here; makeControlEvaluator checks that first. Members are
// initialised in the order the class declares them, and the catalogue reads *project_ and
// options_, so both must stay declared ahead of catalogue_.
ControlEvaluator::ControlEvaluator(const timeline::runtime::SettledTimeline& settled,
                                   const model::ControlRegistry& registry, EvaluatorOptions options)
    : mix_(settled.mix),
      project_(&settled.mix->project()),
      beatMap_(settled.beatMap),
      options_(std::move(options)),
      catalogue_(registry, *project_, options_.dynamicNumbers.get()) {
  const timeline::runtime::MixTimeline& mix = *mix_;
  for (const ClipTimeline& clip : mix.clipStore()) {
    reportUnknownControls(clip.mixData().resolvedAutomations, clip.mixData().key);
  }
  for (const EffectEntry* entry : mix.trackEffectEntries()) {
    reportUnknownControls(entry->record->resolvedPrimaryAutomation, entry->record->key);
  }
  for (const EffectEntry& entry : mix.effectStore()) {
    // Track effects were reported in the loop above. For a transition, the own side answers for
    // the record's primary automations and the other side for its secondary ones.
    if (entry.trackEffect) continue;
    reportUnknownControls(entry.ownSide ? entry.record->resolvedPrimaryAutomation
                                        : entry.record->resolvedSecondaryAutomation,
                          entry.record->key);
  }
  registerEffectParameters();
  buildClipControls();
  buildTransitions();
  buildTrackEffects();
  finish();
}

ControlEvaluator::~ControlEvaluator() = default;

// The control name is resolved first, so neverReported silences only names that found no control.
// Null automations are skipped.
void ControlEvaluator::reportUnknownControls(std::span<const model::Automation* const> automations,
                                             const std::string& owner) {
  for (const model::Automation* automation : automations) {
    if (automation == nullptr || catalogue_.resolveControl(automation->controlName)) continue;
    if (neverReported(automation->controlName)) continue;
    std::string text = "automation " + automation->key + " on " + owner + " names no known control (" +
                       automation->controlName + "); the app drops it";
    // The whole text is the duplicate key, so an automation met twice under one owner gives one
    // message. insert copies the text, which leaves it free to be moved into diagnostics_
    // afterwards.
    if (reported_.insert(text).second) diagnostics_.push_back(std::move(text));
  }
}

void ControlEvaluator::registerEffectParameters() {
  const timeline::runtime::MixTimeline& mix = *mix_;
  const model::Project& project = *project_;
  for (const ClipTimeline& clip : mix.clipStore()) {
    if (clip.jingle() != nullptr) continue;
    for (const model::VstTrackEffect& effect : clip.mixData().trackEffects) {
      for (const std::string& name : effect.parameters) {
        // A parameter is registered here only if the clip's record also lists a default for it;
        // the project's defaults play the same part for the master effects below.
        if (!listedIn(clip.mixData().controlDefaults, name)) continue;
        catalogue_.registerLaneEffectParam(name, effect.id, effect.vstId, project.vstListEffects, clip.lane);
      }
    }
  }
  for (const model::VstTrackEffect& effect : project.masterEffects) {
    for (const std::string& name : effect.parameters) {
      if (!listedIn(project.controlDefaults, name)) continue;
      catalogue_.registerLaneEffectParam(name, effect.id, effect.vstId, project.vstListMaster, kProductionLane);
    }
  }
  for (const EffectEntry* entry : mix.trackEffectEntries()) {
    // A track effect gets a node control only when its type is the id of a known multi-effect; the
    // first match is enough.
    for (const model::MultiEffect& multiEffect : project.multiEffectList) {
      if (multiEffect.id == entry->record->effectType) {
        catalogue_.addFxNodeControl(entry->record->effectType);
        break;
      }
    }
  }
  if (!options_.effectParameters) return;
  // Taken before the bulk registration, so that the controls registered above keep their heldBack
  // flag as it is and just the entries appended from this index on are marked.
  const std::size_t firstAdded = catalogue_.entries().size();
  // Asked before each addition, so the bulk registration stops while there are still numbers of
  // both kinds left over.
  const auto roomLeft = [this] { return catalogue_.freeNumbers(false) >= 3 && catalogue_.freeNumbers(true) >= 1; };
  // The lambda is called on the spot so that one return leaves all the nested loops. Running out
  // of numbers among the multi-effects therefore skips the plug-ins too, and the marking below
  // still runs.
  [&] {
    for (const model::MultiEffect& multiEffect : project.multiEffectList) {
      for (const model::MultiEffectParameter& parameter : multiEffect.parameters) {
        if (!parameter.fromObject || !parameter.hasControlName) continue;
        if (!roomLeft()) return;
        // The result is dropped: the call is made for the entry it leaves in the catalogue.
        catalogue_.resolveControl(multiEffect.id + "/" + parameter.controlName);
      }
    }
    for (const std::vector<model::VstEffect>* plugins : {&project.vstListEffects, &project.vstListMaster}) {
      for (const model::VstEffect& plugin : *plugins) {
        for (const model::EffectChannel& channel : plugin.channelList) {
          for (const model::PluginParameter& parameter : plugin.parameters) {
            if (!roomLeft()) return;
            catalogue_.registerLaneEffectParam(channel.instanceId + "/" + parameter.controlName, channel.instanceId,
                                               plugin.vstId, *plugins, channel.channelNr);
          }
        }
      }
    }
  }();
  catalogue_.markHeldBackFrom(firstAdded);
}

void ControlEvaluator::buildClipControls() {
  for (const ClipTimeline& clip : mix_->clipStore()) {
    // Creates the record for every clip in the store, which is what lets the later at() calls
    // succeed. References to elements of an unordered_map survive rehashing, so pointers to these
    // records stay good.
    ClipControls& controls = clips_[&clip];
    controls.automations = AutomationCurvesMap::of(clip.mixData().resolvedAutomations, catalogue_);
    const auto* instrumental = controls.automations.find("virtual-stems-instrumental");
    // A curve without points does not count as instrumental automation.
    controls.hasInstrumentalAutomation = instrumental != nullptr && !instrumental->empty();
    const auto mode = options_.clipStemModes.find(clip.mixData().key);
    if (mode != options_.clipStemModes.end()) controls.stemMode = mode->second;
    for (const model::VstTrackEffect& effect : clip.mixData().trackEffects) {
      // activeControls hands around views of these strings, so the list must not change once
      // construction is over.
      controls.effectNames.insert(controls.effectNames.end(), effect.parameters.begin(), effect.parameters.end());
    }
  }
}

// The deque keeps existing elements in place when it grows. The clip records and trackEffects_
// store plain pointers to them, which a vector would invalidate.
detail::AutoEffect& ControlEvaluator::addAutoEffect(const EffectEntry& entry, const ClipControls& controls) {
  return autoEffects_.emplace_back(entry, controls.automations, catalogue_);
}

// An own side is held back until the other side that follows it has been placed, so the pair A
// (own), B (other) is created as B, A. An own side is placed only when such a partner follows. The
// order matters because evaluation passes a value through autoEffects one after another.
void ControlEvaluator::buildTransitions() {
  const EffectEntry* held = nullptr;
  const auto place = [this](const EffectEntry& entry) {
    ClipControls& controls = clips_.at(entry.clip);
    detail::AutoEffect& effect = addAutoEffect(entry, controls);
    controls.autoEffects.push_back(&effect);
    (entry.ownSide ? controls.outgoing : controls.incoming) = &effect;
  };
  for (const EffectEntry& entry : mix_->effectStore()) {
    if (entry.trackEffect) continue;
    if (entry.ownSide) {
      held = &entry;
      continue;
    }
    place(entry);
    if (held != nullptr) place(*held);
    held = nullptr;
  }
}

void ControlEvaluator::buildTrackEffects() {
  for (const EffectEntry* entry : mix_->trackEffectEntries()) {
    ClipControls& controls = clips_.at(entry->clip);
    const detail::AutoEffect* effect = &addAutoEffect(*entry, controls);
    // The lane index answers with EffectEntry pointers; this map leads from them to the prepared
    // effect.
    trackEffects_[entry] = effect;
    controls.trackEffects.push_back(effect);
  }
}

void ControlEvaluator::finish() {
  // One slot for each number from 0 to kHighLast, hence the + 1; a number without an entry stays
  // null. An entry added to the catalogue after this point would not appear in the table.
  entriesByNumber_.assign(ControlCatalogue::kHighLast + 1, nullptr);
  for (std::size_t number = 0; number < entriesByNumber_.size(); ++number) {
    entriesByNumber_[number] = catalogue_.findByNumber(static_cast<std::int32_t>(number));
  }
  // indexMappings takes its table size from entriesByNumber_, so it must come after the fill
  // above.
  indexMappings();
  indexAutoEffects();
  for (std::int32_t number = 1; number < 1024; ++number) {
    if (const ControlEntry* entry = catalogue_.findByNumber(number)) {
      defaults_[static_cast<std::size_t>(number)] = static_cast<float>(entry->defaultValue);
    }
  }
  const model::Project& project = *project_;
  // Project order and duplicates are kept; evaluate takes the first entry whose name matches.
  for (const model::ControlDefault& entry : project.controlDefaults) masterValues_.emplace_back(entry.controlName, entry.value);
  for (const Limiter& limiter : kLimiter) {
    double value = limiter.defaultValue;
    for (const model::ControlDefault& entry : project.controlDefaults) {
      if (entry.controlName != limiter.name) continue;
      value = entry.value;
      // A stored -1 counts as switched on, so it becomes 1, while a stored 0 stays 0 and keeps the
      // limiter off.
      if (limiter.name == "production_effects_limiter_enabled" && value == -1) value = 1;
      break;
    }
    bool replaced = false;
    // The first entry of that name is overwritten in place, since that is the one evaluate finds.
    // A limiter control the project does not list is appended with the engine's default.
    for (auto& [name, stored] : masterValues_) {
      if (name == limiter.name) {
        stored = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) masterValues_.emplace_back(std::string(limiter.name), value);
    if (const ControlEntry* entry = catalogue_.findByName(limiter.name)) masterOverrides_[entry->number] = value;
  }

  globalControls_ = {141, 142, 143, 144, 145, 146};
  for (const Limiter& limiter : kLimiter) {
    if (const ControlEntry* entry = catalogue_.findByName(limiter.name)) globalControls_.push_back(entry->number);
  }
  for (const ControlEntry& entry : catalogue_.entries()) {
    // Held-back entries never reach realControls_, so activeControls cannot return them.
    if (entry.number < 1 || entry.number > 16384 || entry.heldBack) continue;
    if (entry.group == "vst") globalControls_.push_back(entry.number);
    realControls_.insert(entry.number);
    if (entry.group == "fx") {
      // Filed by node, the part before the slash, so that one name can bring in all the numbers of
      // its node.
      fxControls_[std::string(beforeSlash(entry.controlName))].push_back(entry.number);
    } else if (entry.group == "vst" && entry.controlName == "tessaro-enabled") {
      enableControls_.push_back(entry.number);
    }
  }
  // laneDefault treats a zero override as absent, so the zeros here lead back to the catalogue
  // default, while 141, 143 and 146 take effect on the production lane.
  masterOverrides_[141] = 1.0;
  masterOverrides_[142] = 0;
  masterOverrides_[143] = -1.0;
  masterOverrides_[144] = 0;
  masterOverrides_[145] = 0;
  masterOverrides_[146] = -1.0;

  // With a lane count of 4 the voice-over lane is 4. evaluate ducks other lanes only while this
  // number is within 0 to 12.
  voiceOverLane_ = mix_->laneCount();
  voiceOverActive_ = project.editorSettings.usesVocalLane;
  const std::int32_t vocalChannel = project.editorSettings.lastVocalChannelIx;
  // A negative channel means there is none. A track on the vocal channel turns voice-over on even
  // when the setting above is off.
  if (vocalChannel >= 0) {
    for (const model::MixData* track : project.resolvedMixList) {
      if (track != nullptr && track->channel == vocalChannel) voiceOverActive_ = true;
    }
  }
}

// Several entries can share a name, so each name leads to a list of numbers. The keys are views of
// the entries' own names.
void ControlEvaluator::indexAutoEffects() {
  std::unordered_map<std::string_view, std::vector<std::int32_t>> numbersByName;
  for (const ControlEntry& entry : catalogue_.entries()) numbersByName[entry.name].push_back(entry.number);
  for (detail::AutoEffect& effect : autoEffects_) effect.indexControls(numbersByName);
}

// Throws std::out_of_range for a clip that is not in this evaluator's mix.
const ClipControls& ControlEvaluator::clipControls(const ClipTimeline& clip) const { return clips_.at(&clip); }

// Names are resolved later by the caller, but the numbers of the effect's own fx node are known
// already and go straight to the candidates.
void ControlEvaluator::collectNames(const detail::AutoEffect& effect, std::vector<std::int32_t>& candidates,
                                    std::vector<std::string_view>& names) const {
  effect.forEachControlName([&names](std::string_view name) { names.push_back(name); });
  const auto fx = fxControls_.find(effect.entry().record->effectType);
  if (fx != fxControls_.end()) candidates.insert(candidates.end(), fx->second.begin(), fx->second.end());
}

std::vector<std::int32_t> ControlEvaluator::activeControls(std::int32_t lane,
                                                           std::span<const ClipTimeline* const> clips) const {
  std::vector<std::int32_t> candidates(kFixedCandidates.begin(), kFixedCandidates.end());
  candidates.insert(candidates.end(), enableControls_.begin(), enableControls_.end());
  // Every name refers to text that the evaluator, its effects or the project hold.
  std::vector<std::string_view> names;
  std::vector<const ClipTimeline*> seenClips;
  for (const ClipTimeline* clip : clips) {
    // Empty slots are skipped, and a clip given more than once is read once.
    if (clip == nullptr || std::find(seenClips.begin(), seenClips.end(), clip) != seenClips.end()) continue;
    seenClips.push_back(clip);
    const ClipControls& controls = clips_.at(clip);
    names.insert(names.end(), controls.automations.names().begin(), controls.automations.names().end());
    for (const model::ControlDefault& entry : clip->mixData().controlDefaults) names.push_back(entry.controlName);
    names.insert(names.end(), controls.effectNames.begin(), controls.effectNames.end());
    for (const detail::AutoEffect* effect : controls.autoEffects) collectNames(*effect, candidates, names);
  }
  for (const EffectEntry* entry : mix_->trackEffectEntries()) {
    // Track effects are chosen by the lane of their clip, whether or not that clip is among the
    // clips given.
    if (entry->clip->lane != lane) continue;
    collectNames(*trackEffects_.at(entry), candidates, names);
  }
  std::unordered_set<std::string_view> nameSet;
  nameSet.reserve(names.size());
  std::vector<std::string_view> uniqueNames;
  for (const std::string_view name : names) appendOnce(uniqueNames, nameSet, name);
  for (const std::string_view name : uniqueNames) {
    const ControlEntry* entry = catalogue_.findByName(name);
    if (entry == nullptr || entry->heldBack) continue;
    candidates.push_back(entry->number);
    if (entry->group == "fx") {
      // Naming one parameter of an fx node brings in the whole node: "filter_/8" adds all the
      // numbers filed under "filter_".
      const auto fx = fxControls_.find(beforeSlash(entry->controlName));
      if (fx != fxControls_.end()) candidates.insert(candidates.end(), fx->second.begin(), fx->second.end());
    }
  }
  for (const std::int32_t number : kMappedControls) {
    const VirtualMapping mapping = mappingOf(number);
    // A real control is updated when a virtual name behind it is in use. "virtual-reverb-dry-wet"
    // adds 92, where it is the primary name, and 90, where it is the secondary one.
    if (nameSet.contains(mapping.primaryName) || (!mapping.secondaryName.empty() && nameSet.contains(mapping.secondaryName))) {
      candidates.push_back(number);
    }
  }
  for (const auto& [twin, source] : catalogue_.internalTwins()) {
    if (nameSet.contains(source.name)) candidates.push_back(twin);
  }
  std::vector<std::int32_t> result;
  result.reserve(candidates.size());
  for (const std::int32_t number : candidates) {
    // Filters and removes duplicates in one go, keeping the first position, so the fixed controls
    // stay in front.
    if (realControls_.contains(number) && std::find(result.begin(), result.end(), number) == result.end()) {
      result.push_back(number);
    }
  }
  return result;
}

std::shared_ptr<const DynamicControlNumbers> ControlEvaluator::dynamicControlNumbers(
    const DynamicControlNumbers* previous) const {
  // Starts from a copy, so names known only to the previous table keep their numbers; a name in
  // both takes this evaluator's number.
  auto table = std::make_shared<DynamicControlNumbers>(previous != nullptr ? *previous : DynamicControlNumbers{});
  for (const ControlEntry& entry : catalogue_.entries()) {
    if (entry.number >= ControlCatalogue::kLowFirst) table->numbers[entry.name] = entry.number;
  }
  return table;
}

std::unique_ptr<ControlEvaluator> makeControlEvaluator(const model::Project& project,
                                                       const timeline::runtime::SettledTimeline& settled,
                                                       const model::ControlRegistry& registry,
                                                       EvaluatorOptions options) {
  // Projects are compared by address, so an equal copy is refused. The null test must come first
  // because the second test reads through mix.
  if (settled.mix == nullptr || &settled.mix->project() != &project) {
    throw std::invalid_argument("the control evaluator needs the settled timeline of its own project");
  }
  return std::make_unique<ControlEvaluator>(settled, registry, std::move(options));
}

std::vector<std::pair<std::int32_t, std::int32_t>> remapDynamicControls(const ControlEvaluator& older,
                                                                        const ControlEvaluator& newer) {
  std::vector<std::pair<std::int32_t, std::int32_t>> remap;
  std::unordered_set<std::int32_t> seen;
  for (const ControlEntry& entry : older.catalogue()) {
    if (entry.number < ControlCatalogue::kLowFirst || !seen.insert(entry.number).second) continue;
    // Matching goes by name. A control numbered 1030 before and 1031 now gives {1030, 1031}, one
    // that is gone gives {1030, 0}, and an unchanged one gives nothing.
    const ControlEntry* now = newer.control(std::string_view(entry.name));
    const std::int32_t number = now != nullptr ? now->number : 0;
    if (number != entry.number) remap.emplace_back(entry.number, number);
  }
  return remap;
}

}  // namespace tessaro::audio_engine::automation
