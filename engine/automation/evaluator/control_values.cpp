// The value of one control on one lane at one mix beat.
#include <cmath>
#include <limits>

#include "engine/automation/curves/automation_curves.h"
#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/automation/evaluator/scope_range.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/lane_index.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::automation {

namespace {

using timeline::runtime::ClipTimeline;
using timeline::runtime::EffectEntry;
using Window = std::optional<std::pair<double, double>>;

// Lane and clip queries end in evaluate, which settles the special cases first (volume tail,
// ducking, solo lane, time controls), then picks a starting value from lane, clip defaults and
// render scope. Clip values run through curves and transitions, or through a virtual mapping,
// before lanePath adds the track effects and, for the volume, gain and fades. The batch calls look
// up clip, prepared controls and effects once and pass them down, and must agree with the single
// calls. Evaluation only reads tables finished during construction; indexMappings fills one of
// them and belongs to that phase.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr timeline::ScratchAudio kClipAudio = timeline::ScratchAudio::clip;

constexpr std::int32_t kVolume = 7;
constexpr std::int32_t kSidechain = 167;
constexpr std::int32_t kNoise = 1004;
constexpr std::int32_t kInstrumental = 1018;

// conversion selects a formula in converted(). The rows with conversion 3 or 4 give a constant, so
// their virtualControl of 0 is never looked up.
struct MappingRow {
  std::int32_t control;
  std::string_view primary;
  std::string_view secondary;
  std::int32_t conversion;
  std::int32_t virtualControl;
};

// activeControls relies on a separate list of the same ten control numbers, kMappedControls; a
// control added to just one of the two would be mapped but not updated, or the reverse.
constexpr std::array<MappingRow, 10> kMappings{{
    {20, "virtual-flanger-time", "", 1, 1003},
    {21, "virtual-flanger-frequency", "virtual-flanger-time", 2, 1002},
    {90, "virtual-reverb-time", "virtual-reverb-dry-wet", 0, 1000},
    {92, "virtual-reverb-dry-wet", "", 1, 1001},
    {114, "virtual-filter-resonance", "virtual-filter-resonance", 5, 1015},
    {115, "virtual-filter-resonance", "virtual-filter-resonance", 6, 1015},
    {210, "virtual-juce-reverb-dry-wet", "virtual-juce-reverb-dry-wet", 3, 0},
    {211, "virtual-juce-reverb-size", "virtual-juce-reverb-size", 1, 1013},
    {213, "virtual-juce-reverb-dry-wet", "", 1, 1014},
    {214, "virtual-juce-reverb-dry-wet", "virtual-juce-reverb-dry-wet", 4, 0},
}};

// Rows are stored as int8 indexes, so both markers must stay outside the table's index range: -1
// below it and 127 above it.
constexpr std::int8_t kNoMapping = -1;
constexpr std::int8_t kTwinMapping = 127;

std::string_view beforeSlash(std::string_view name) { return name.substr(0, name.find('/')); }

// The first entry of that name wins; null means the name is not listed, which differs from being
// listed with 0.
const model::ControlDefault* listedDefault(const std::vector<model::ControlDefault>& defaults, std::string_view name) {
  for (const model::ControlDefault& entry : defaults) {
    if (entry.controlName == name) return &entry;
  }
  return nullptr;
}

// Accepts null, so the result of entryOf can be passed unchecked.
bool isEnableControl(const ControlEntry* entry) {
  return entry != nullptr && entry->group == "vst" && entry->controlName == "tessaro-enabled";
}

// With startBeat 64, a lead-in of 4 and an off-beat offset of 0.5 the clip begins at 60.5; with a
// length of 32 it ends at 96.5. The lead-in moves only the beginning.
double beginBeat(const ClipTimeline& clip) { return clip.startBeat - clip.leadIn() + clip.offBeatOffset(); }
double endBeat(const ClipTimeline& clip) { return clip.startBeat + clip.lengthInBeats() + clip.offBeatOffset(); }

// A curve that exists but has no points counts as no curve.
bool hasPoints(const AutomationCurvesMap& curves, std::string_view name) {
  const auto* points = curves.find(name);
  return points != nullptr && !points->empty();
}

double converted(const VirtualMapping& mapping, double v, const ClipTimeline& clip) {
  switch (mapping.conversion) {
    case 0:
      // A note division in milliseconds at the clip's tempo: at 120 bpm a beat lasts 0.5 seconds,
      // so a division of 0.5 gives 250.
      return 60 / clip.bpm() * divisionForIndex(v) * 1000;
    case 1:
      return v;
    case 2:
      // A rate that halves with each step of v: at 120 bpm v = 4 gives 2 / (16 * 0.015625) = 8,
      // and v = 5 gives 4.
      return (clip.bpm() / 60) / (core::jsmath::pow(2, v) * 0.015625);
    case 3:
      return 1;
    case 5:
      return 2 * v - 0.75;
    case 6:
      return 3 * v + 0.5;
    case 7:
      // Used for internal twins, which mirror their source: 0.3 becomes 0.7.
      return 1 - v;
    default:
      // Conversion 4 ends here on purpose of its table row: control 214 is 0 whenever its mapping
      // applies, just as conversion 3 holds 210 at 1.
      return 0;
  }
}

}  // namespace

// What the render scope lets through. Both flags stay true when there is no scope or it selects no
// tracks.
struct ControlEvaluator::Scope {
  bool clipAutomation = true;
  bool masterProcessing = true;
};

void ControlEvaluator::indexMappings() {
  mappingRows_.assign(entriesByNumber_.size(), kNoMapping);
  for (const auto& [twin, source] : catalogue_.internalTwins()) {
    if (twin >= 0 && static_cast<std::size_t>(twin) < mappingRows_.size()) mappingRows_[static_cast<std::size_t>(twin)] = kTwinMapping;
  }
  // A row wins over a twin of the same number, as in the scan below.
  for (std::size_t row = kMappings.size(); row-- > 0;) {
    // Counting down writes the lower rows last, so if two rows named one control the first would
    // stay, which is what the forward scan in mappingOf finds.
    const std::int32_t control = kMappings[row].control;
    if (control >= 0 && static_cast<std::size_t>(control) < mappingRows_.size()) {
      mappingRows_[static_cast<std::size_t>(control)] = static_cast<std::int8_t>(row);
    }
  }
}

// The table settles plain numbers and rows at once. A twin, or a number outside the table, goes on
// to the scan and the catalogue below.
VirtualMapping ControlEvaluator::mappingOf(std::int32_t control) const {
  if (control >= 0 && static_cast<std::size_t>(control) < mappingRows_.size()) {
    const std::int8_t row = mappingRows_[static_cast<std::size_t>(control)];
    if (row == kNoMapping) return {};
    if (row != kTwinMapping) {
      const MappingRow& mapped = kMappings[static_cast<std::size_t>(row)];
      return {mapped.primary, mapped.secondary, mapped.conversion, mapped.virtualControl, true};
    }
  }
  for (const MappingRow& row : kMappings) {
    if (row.control == control) {
      return {row.primary, row.secondary, row.conversion, row.virtualControl, true};
    }
  }
  if (const ControlCatalogue::TwinSource* source = catalogue_.internalTwinOf(control)) {
    // A twin has no secondary name and takes one minus its source's value; the name is a view of
    // the catalogue's text.
    return {source->name, std::string_view(), 7, source->number, true};
  }
  return {};
}

float ControlEvaluator::defaultValue(std::int32_t control) const {
  if (control < 1 || control > 16383) return 0;
  const ControlEntry* entry = entryOf(control);
  // The default passes through float, so a registry value of -0.2 comes back as about
  // -0.200000003.
  return entry == nullptr ? 0.0f : static_cast<float>(entry->defaultValue);
}

double ControlEvaluator::laneDefault(std::int32_t lane, std::int32_t control) const {
  if (lane == kProductionLane) {
    const auto found = masterOverrides_.find(control);
    // A zero or NaN override counts as none and the catalogue default is used instead.
    if (found != masterOverrides_.end() && found->second != 0 && !std::isnan(found->second)) return found->second;
  }
  return defaultValue(control);
}

double ControlEvaluator::beatAt(double seconds, double offsetSeconds) const {
  // The offset is taken off before the conversion: 10 seconds with an offset of 2 asks for the
  // beat at second 8, and a result of 16.0004 becomes 16.
  return jsmath::round(beatMap_.beatAt(seconds - offsetSeconds) * 1000) / 1000;
}

ControlEvaluator::Effects ControlEvaluator::effectsAt(double beat, const ClipTimeline* clip) const {
  Effects effects;
  const timeline::runtime::LaneIndex* index = mix_->laneIndex();
  if (index == nullptr) return effects;
  // Each entry the index returns must have been prepared by buildTrackEffects, otherwise at()
  // throws. Without a lane index there are no effects.
  for (const EffectEntry* entry : index->effectsAt(beat, clip)) effects.push_back(trackEffects_.at(entry));
  return effects;
}

LaneClips ControlEvaluator::clipsAt(std::int32_t beat) const {
  LaneClips clips{};
  const timeline::runtime::LaneIndex* index = mix_->laneIndex();
  if (index == nullptr) return clips;
  const host::RenderScope* scope = mix_->scope() ? &*mix_->scope() : nullptr;
  for (std::int32_t lane = 0; lane < static_cast<std::int32_t>(kClipLanes); ++lane) {
    const timeline::runtime::LanePlay play = index->playAt(lane, beat, kClipAudio);
    if (play.clip == nullptr || !play.play) continue;
    const double duration = play.play->duration;
    // Written as a negated comparison so that a NaN sum also drops the clip. A duration of 0.5
    // with a time of -0.6 is dropped because the beat would end before the audio starts.
    if (!(duration + play.time > 0) || duration == 0 || std::isnan(duration)) continue;
    const ClipTimeline& clip = *play.clip;
    if (clip.lane < 0 || clip.lane >= static_cast<std::int32_t>(kClipLanes)) continue;
    const std::optional<schedule::BeatWindow> window = schedule::scopeRangeOf(scope, clip.mixData().key);
    // Within the clip's scope range, or on the solo lane, the clip counts whatever its transitions
    // say; elsewhere the two tests below apply.
    if ((!window || !window->holds(beat)) && clip.lane != options_.soloLane) {
      const double clipBeat = std::floor(beat - clip.startBeat);
      // With startBeat 64 and a transition that starts at 0 in the clip, beat 60 gives clipBeat -4
      // and the clip is left out.
      if (clip.startTransition != nullptr && clipBeat < clip.startTransition->startInClip()) continue;
      if (clip.endTransition != nullptr && clipBeat >= clip.lengthInBeats() && !play.fromEffect) continue;
    }
    // Stored under the clip's own lane rather than the loop's, which is why that lane was
    // range-checked above.
    clips[static_cast<std::size_t>(clip.lane)] = &clip;
  }
  return clips;
}

LaneClips ControlEvaluator::clipsAround(std::int32_t beat) const {
  LaneClips clips = clipsAt(beat);
  const LaneClips before = clipsAt(beat - 1);
  for (std::size_t lane = 0; lane < kClipLanes; ++lane) {
    // The current beat has priority. A clip that has just ended remains in its slot for one more
    // beat, which lets evaluate find it for the volume tail.
    if (clips[lane] == nullptr) clips[lane] = before[lane];
  }
  return clips;
}

double ControlEvaluator::laneValue(std::int32_t lane, double beat, std::int32_t control, const LaneClips& clips,
                                   double fallback) const {
  double value = 0;
  // Runs the batch with spans of length one over locals, so single and batch queries cannot drift
  // apart.
  laneValues(lane, beat, {&control, 1}, clips, {&fallback, 1}, {&value, 1});
  return value;
}

// defaults and out must be at least as long as controls; the lengths are not checked.
void ControlEvaluator::laneValues(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
                                  const LaneClips& clips, std::span<const double> defaults,
                                  std::span<double> out) const {
  const timeline::runtime::LaneIndex* index = mix_->laneIndex();
  const ClipTimeline* clip = index == nullptr ? nullptr : index->playAt(lane, beat, kClipAudio).clip;
  const ClipControls* clipControls = nullptr;
  if (clip != nullptr) {
    const auto found = clips_.find(clip);
    if (found != clips_.end()) clipControls = &found->second;
  }
  std::optional<Effects> effects;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const std::int32_t control = controls[i];
    if (control == kVolume && clip == nullptr && lane < kMixLane) {
      // Without a clip the volume looks for the lane's last clip itself, and its effects.
      out[i] = evaluate(lane, beat, control, defaults[i], nullptr, nullptr, clips);
      continue;
    }
    // Looked up on first need and then shared by the remaining controls, since clip and beat are
    // the same for all of them.
    if (!effects) effects = effectsAt(beat, clip);
    // The true flag matters when clip is null: it tells evaluate that the lane is known to be
    // empty, so it does not ask the index again for each control.
    out[i] = evaluate(lane, beat, control, defaults[i], clip, &*effects, clips, true, clipControls);
  }
}

const ControlEntry* ControlEvaluator::entryOf(std::int32_t number) const {
  // Numbers outside the table, negative ones included, are left to the catalogue.
  if (number >= 0 && static_cast<std::size_t>(number) < entriesByNumber_.size()) {
    return entriesByNumber_[static_cast<std::size_t>(number)];
  }
  return catalogue_.findByNumber(number);
}

double ControlEvaluator::clipValue(std::int32_t lane, double beat, std::int32_t control, double fallback,
                                   const ClipTimeline* clip, const LaneClips& clips) const {
  return evaluate(lane, beat, control, fallback, clip, nullptr, clips);
}

void ControlEvaluator::clipValues(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
                                  std::span<const double> defaults, const ClipTimeline* clip, const LaneClips& clips,
                                  std::span<double> out) const {
  // Without a clip each value asks the lane index for the lane's clip, as laneValues does once.
  if (clip == nullptr) {
    laneValues(lane, beat, controls, clips, defaults, out);
    return;
  }
  // The same lookup evaluate would make itself when given no effects, done once for all controls.
  const Effects effects = effectsAt(beat, clip);
  const auto found = clips_.find(clip);
  const ClipControls* clipControls = found == clips_.end() ? nullptr : &found->second;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    out[i] = evaluate(lane, beat, controls[i], defaults[i], clip, &effects, clips, false, clipControls);
  }
}

// Errs towards false: a control reported as unsteady merely costs the caller more queries, while a
// wrong true would freeze a moving value.
bool ControlEvaluator::steadyOnClip(std::int32_t lane, std::int32_t control, const ClipTimeline& clip) const {
  // What evaluate reads of the beat for a clip that is given: the volume's fades and tails, the
  // voice-over ducking, the time and position controls, the clip's curves and effects, a virtual
  // control behind a real one and the instrumental stem's curve.
  if (lane < 0 || lane >= kMixLane || control == kVolume || control == kSidechain || (control >= 141 && control <= 146)) {
    return false;
  }
  const auto found = clips_.find(&clip);
  if (found == clips_.end() || mappingOf(control).present) return false;
  const ClipControls& controls = found->second;
  // Controls 1010 to 1012 are limited by the instrumental curve, so they move with it even without
  // a curve of their own.
  if (controls.hasInstrumentalAutomation && control >= 1010 && control <= 1012) return false;
  const ControlEntry* e = entryOf(control);
  // Curves, transitions and track effects are all applied through the catalogue entry, so without
  // one nothing can move the value.
  if (e == nullptr) return true;
  if (controls.automations.find(e->name) != nullptr) return false;
  for (const detail::AutoEffect* effect : controls.autoEffects) {
    if (effect->mayChange(e->number)) return false;
  }
  // A track effect passes the control through unchanged (the stem rule included) unless it may change
  // it; the fx rule answers for its node whatever the effect holds.
  for (const detail::AutoEffect* effect : controls.trackEffects) {
    if (effect->mayChange(e->number) || e->group == "fx") return false;
  }
  return true;
}

// x is the mix beat, a the control number, b the caller's fallback, p the clip and q the clips by
// lane. X carries the value on its way down. The early returns are ordered: ducking comes before
// the solo rules, and the solo rules before the time controls.
double ControlEvaluator::evaluate(std::int32_t lane, double x, std::int32_t a, double b, const ClipTimeline* p,
                                  const Effects* givenEffects, const LaneClips& q, bool clipLookedUp,
                                  const ClipControls* clipControls) const {
  const timeline::runtime::LaneIndex* index = mix_->laneIndex();
  const bool clipLane = lane >= 0 && lane < kMixLane;
  if (p == nullptr && index != nullptr && !clipLookedUp) p = index->playAt(lane, x, kClipAudio).clip;

  // The lane's last clip keeps its volume open for one block after it ends.
  if (p == nullptr && a == kVolume && lane >= 0 && lane < kMixLane) {
    const ClipTimeline* last = q[static_cast<std::size_t>(lane)];
    if (last != nullptr && x > beginBeat(*last)) {
      const double end = endBeat(*last);
      if (x <= end) {
        p = last;
      } else {
        // The beat length is read just before the end, so a tempo change exactly at the end does
        // not affect the tail. With blocks of 0.01 seconds and 0.5 seconds per beat the tail is
        // 0.011 / 0.5 = 0.022 beats.
        const double beatLength = beatMap_.secondsPerBeatAt(end - 0.001);
        const double tail = beatLength > 0 ? (options_.blockSeconds + 0.001) / beatLength : 0;
        if (x <= end + tail) p = last;
      }
    }
  }

  const model::Project& project = *project_;
  const double ducking = project.editorSettings.voiceOverDuckingAmount;
  // Applies while a clip sits on the voice-over lane, to the lanes other than that one: an amount
  // of 0.4 gives -20. The range test also guards the index into q.
  if (voiceOverActive_ && ducking > 0 && a == kSidechain && lane != voiceOverLane_ && voiceOverLane_ >= 0 &&
      voiceOverLane_ <= 12 && q[static_cast<std::size_t>(voiceOverLane_)] != nullptr) {
    return ducking * -50;
  }

  // A fallback that is not finite becomes 0 here, but b itself is kept because the solo lane must
  // still tell NaN, meaning no fallback, from a real 0.
  double X = std::isfinite(b) ? b : 0;
  if (options_.soloLane >= 0) {
    // The solo lane bypasses clips, curves and effects: volume 0, otherwise the caller's fallback
    // or the stored default. The other lanes lose just their volume and evaluate the rest as
    // usual.
    if (lane == options_.soloLane) {
      if (a == kVolume) return 0;
      if (!std::isnan(b)) return b;
      const double slot = a >= 0 && a < 1024 ? defaults_[static_cast<std::size_t>(a)] : 0;
      return std::isnan(slot) ? X : slot;
    }
    if (a == kVolume) return -144;
  }

  // These follow from the beat map alone, whatever clip plays. At second 2 with a sample rate of
  // 48000 control 145 is 96000, and 0.5 seconds per beat makes 146 the tempo 120.
  switch (a) {
    case 143:
      return beatMap_.secondsAt(x);
    case 144:
      return x;
    case 145:
      return std::floor(beatMap_.secondsAt(x) * options_.sampleRate);
    case 146: {
      const double seconds = beatMap_.secondsPerBeatAt(x);
      return seconds == 0 ? 0 : 60 / seconds;
    }
    default:
      break;
  }
  if (clipLane && (a == 72 || a == 73)) return 12;
  if (p != nullptr && (a == 141 || a == 142)) {
    const std::optional<timeline::BeatPlayData> play = p->getBeat(std::floor(x - p->startBeat), false, kClipAudio);
    const double d = beatMap_.secondsPerBeatAt(x);
    // -1 stands for no playable beat. Without a clip this block is skipped and both controls take
    // the ordinary path.
    if (d == 0 || std::isnan(d) || !play) return -1;
    if (a == 142) {
      const double position = x - p->startBeat;
      // The seconds within the audio: at position 8.25 with 0.5 seconds per beat this is 0.125
      // past the start of beat 8.
      return (position - std::floor(position)) * d + play->time;
    }
    // The playback rate: a mix beat of 0.5 seconds over a clip beat of 0.4 gives 1.25. A duration
    // that cannot divide gives the neutral rate 1.
    return play->duration == 0 || std::isnan(play->duration) || play->duration < 0 ? 1 : d / play->duration;
  }
  if (p == nullptr && a == kVolume && clipLane) return -144;
  // On lanes 0 to 13 the stored default replaces the caller's fallback for numbers below 1024,
  // even where it is 0 for want of an entry. The fallback thus counts only for higher numbers or
  // higher lanes.
  if (lane >= 0 && lane <= kMixLane && a >= 0 && a <= 1023) X = defaults_[static_cast<std::size_t>(a)];

  Effects collected;
  // The pointer then refers to the local above, which must live as long as effects is used.
  if (givenEffects == nullptr) {
    collected = effectsAt(x, p);
    givenEffects = &collected;
  }
  const Effects& effects = *givenEffects;
  const ControlEntry* e = entryOf(a);

  Scope scope;
  const host::RenderScope* renderScope = mix_->scope() ? &*mix_->scope() : nullptr;
  if (renderScope != nullptr && renderScope->selectedMixTrackKeys) {
    const auto& selected = *renderScope->selectedMixTrackKeys;
    const auto holds = [](const std::vector<std::string>& keys, const std::string& key) {
      for (const std::string& candidate : keys) {
        if (candidate == key) return true;
      }
      return false;
    };
    scope.masterProcessing = renderScope->includeMasterProcessing;
    // A clip outside the selection loses its automation whatever the other flags say.
    if (p != nullptr && !holds(selected, p->mixData().key)) {
      // A missing list of automation tracks means that all selected tracks keep theirs. If this
      // test fails, track effect blocks alone can still keep the clip's automation on.
      scope.clipAutomation = false;
    } else if (renderScope->includeTrackProcessing && renderScope->includeTrackAutomation &&
               (!renderScope->trackAutomationMixTrackKeys ||
                (p != nullptr && holds(*renderScope->trackAutomationMixTrackKeys, p->mixData().key)))) {
      scope.clipAutomation = true;
    } else {
      scope.clipAutomation = renderScope->includeTrackProcessing && renderScope->includeTrackEffectBlocks;
    }
  }

  // N is the beat at which curves and transitions are read. It equals x except after the clip's
  // end inside the scope range, where the last moment is held.
  Window window;
  bool fadeWindow = false;
  bool tailHold = false;
  double N = x;
  if (p != nullptr) {
    if (const auto range = schedule::scopeRangeOf(renderScope, p->mixData().key)) {
      window = std::make_pair(range->from, range->to);
      const bool inWindow = range->holds(x);
      // The volume inside the scope range but at or beyond the clip's own edges, where its curves
      // no longer give a value.
      fadeWindow = a == kVolume && inWindow && (x <= beginBeat(*p) || x >= endBeat(*p));
      tailHold = x >= endBeat(*p) && x < range->to;
      // With startBeat 64 and length 32, N stays at 95.999 until the range ends, just inside the
      // clip so that the curve lookup still accepts it.
      if (tailHold) N = p->startBeat + p->lengthInBeats() - 0.001;
    }
  }

  if (lane == kMixLane) {
    if (a == kNoise) {
      // The mix lane takes the first positive value found from lane 12 down to 0. The inner calls
      // are for clip lanes, so they cannot come back to this branch.
      for (std::int32_t other = 12; other >= 0 && !(X > 0); --other) {
        const ClipTimeline* clip = q[static_cast<std::size_t>(other)];
        if (clip == nullptr) continue;
        const double value = evaluate(other, x, kNoise, X, clip, nullptr, q);
        if (value > 0) X = value;
      }
    }
    return lanePath(lane, x, a, e, X, p, effects, window);
  }
  // A clip kept out by the scope skips curves, effects, gain and fades: its volume is fully open
  // or silent, its plug-ins are off and other controls rest at their defaults.
  if (p != nullptr && !scope.clipAutomation) {
    if (a == kVolume) {
      // The window includes its first beat and excludes its last; without a window both clip edges
      // are excluded.
      const bool inside = window ? (x >= window->first && x < window->second) : (x > beginBeat(*p) && x < endBeat(*p));
      return inside ? 0 : -144;
    }
    if (isEnableControl(e)) return 0;
    return e != nullptr ? e->defaultValue : X;
  }
  if (p != nullptr) {
    const ClipControls& controls = clipControls != nullptr ? *clipControls : clips_.at(p);
    const model::MixData& mixData = p->mixData();
    const model::ControlDefault* listed = e != nullptr ? listedDefault(mixData.controlDefaults, e->name) : nullptr;
    double t = listed != nullptr ? listed->value : X;
    if (fadeWindow) {
      // Outside the clip the volume rests at the listed value or the definition's default, unless
      // a transition that handles the volume supplies its edge value below.
      t = listed != nullptr ? listed->value : (e != nullptr ? e->defaultValue : 0);
      if (x <= beginBeat(*p) && controls.incoming != nullptr && controls.incoming->hasValueHandler("volume")) {
        // clipAutomationValue subtracts the off-beat offset again, so this reads the value at
        // 0.001 beats into the clip.
        t = clipAutomationValue(*p, controls, *e, p->offBeatOffset() + 0.001, t);
      } else if (tailHold && controls.outgoing != nullptr && controls.outgoing->hasValueHandler("volume")) {
        t = clipAutomationValue(*p, controls, *e, N - p->startBeat, t);
      }
    } else if (listed != nullptr) {
      // A curve with points displaces the listed default, so the value starts from X again before
      // the curve is applied.
      if (hasPoints(controls.automations, e->name)) t = X;
    } else {
      t = X;
    }
    const VirtualMapping mapping = mappingOf(a);
    // When a mapping applies, the real control's own curve is not read; the converted virtual
    // value takes its place and only the transitions still act on it.
    if (mapping.present && mappingApplies(mapping, *p, controls, effects)) {
      const double virtualResult =
          mapping.conversion == 3 || mapping.conversion == 4 ? 0 : virtualValue(*p, N, mapping.virtualControl);
      t = converted(mapping, virtualResult, *p);
      const double y = N - p->startBeat;
      if (e != nullptr && ((y >= 0 && y <= p->lengthInBeats()) ||
                           (p->startTransition != nullptr && p->startTransition->hasActiveRemaps()))) {
        for (const detail::AutoEffect* effect : controls.autoEffects) t = effect->apply(*e, y, t);
      }
    } else if (e != nullptr && !fadeWindow) {
      t = clipAutomationValue(*p, controls, *e, N - p->startBeat, t);
    }
    return lanePath(lane, x, a, e, t, p, effects, window);
  }
  // Lanes above the mix lane other than the production lane have no clip stage and go directly to
  // their track effects.
  if (lane != kProductionLane) return lanePath(lane, x, a, e, X, p, effects, window);
  if (scope.masterProcessing) {
    if (e != nullptr) {
      // The first match wins. finish() has already put the limiter's effective values into this
      // list.
      for (const auto& [name, value] : masterValues_) {
        if (name == e->name) {
          X = value;
          break;
        }
      }
    }
    return lanePath(lane, x, a, e, X, p, effects, window);
  }
  // With master processing left out, plug-ins and limiter are off and other controls rest at their
  // defaults, untouched by project values or effects.
  if (isEnableControl(e)) return 0;
  if (e != nullptr && e->name == "production_effects_limiter_enabled") return 0;
  return e != nullptr ? e->defaultValue : X;
}

// A virtual control takes over only if something names it: a listed default, a curve, a transition
// or a running track effect. The secondary name can switch the mapping on but does not supply the
// value: "virtual-flanger-time" activates control 21, whose value still comes from 1002.
bool ControlEvaluator::mappingApplies(const VirtualMapping& mapping, const ClipTimeline& clip,
                                      const ClipControls& controls, const Effects& effects) const {
  const auto applies = [&](std::string_view name) {
    if (name.empty()) return false;
    if (listedDefault(clip.mixData().controlDefaults, name) != nullptr) return true;
    if (controls.automations.find(name) != nullptr) return true;
    for (const detail::AutoEffect* side : {controls.incoming, controls.outgoing}) {
      if (side != nullptr && (side->automations().find(name) != nullptr || side->hasValueHandler(name))) return true;
    }
    for (const detail::AutoEffect* effect : effects) {
      if (effect->automations().find(name) != nullptr) return true;
    }
    return false;
  };
  return applies(mapping.primaryName) || applies(mapping.secondaryName);
}

// y is in beats from the clip's start and still contains the off-beat offset; r is the value so
// far. Outside the clip r skips curves and transitions, but the stem rules further down still
// apply.
double ControlEvaluator::clipAutomationValue(const ClipTimeline& clip, const ClipControls& controls,
                                             const ControlEntry& control, double y, double r) const {
  // Kept because the call for the instrumental stem subtracts the offset itself; passing the
  // changed y would take it off twice.
  const double original = y;
  const double offset = clip.offBeatOffset();
  if (offset != 0 && !std::isnan(offset)) y = y - offset;
  if ((y >= 0 && y <= clip.lengthInBeats()) || (clip.startTransition != nullptr && clip.startTransition->hasActiveRemaps())) {
    if (control.number == kVolume) {
      const model::ControlDefault* volume = listedDefault(clip.mixData().controlDefaults, "volume");
      // Within the clip the incoming volume is discarded in favour of the listed one, or 0 when
      // none is listed.
      r = volume != nullptr ? volume->value : 0;
    }
    if (const auto* points = controls.automations.find(control.name); points != nullptr && !points->empty()) {
      // Curve points are placed in the clip's source: with a start offset of 16 and a remapped
      // beat of 4 the curve is read at 20.
      r = evaluatePoints(*points, clip.startOffset() + clip.remapBeat(y), r, true);
    }
    // Each transition receives the result of the one before, in creation order.
    for (const detail::AutoEffect* effect : controls.autoEffects) r = effect->apply(control, y, r);
  }
  const std::int32_t c = control.number;
  if (!controls.stemMode.empty()) {
    // The instrumental mode silences 1009 alone. A different mode silences 1009 to 1012 except for
    // the control it names.
    if (controls.stemMode == "virtual-stems-instrumental") {
      if (c == 1009) r = 0;
    } else if (c >= 1009 && c <= 1012 && control.name != controls.stemMode) {
      r = 0;
    }
  }
  if (controls.hasInstrumentalAutomation && c >= 1010 && c <= 1012) {
    if (const ControlEntry* instrumental = entryOf(kInstrumental)) {
      // Goes one level deep at most, since 1018 is outside the range that triggers this call.
      const double d = clipAutomationValue(clip, controls, *instrumental, original, r);
      // The instrumental value is an upper limit: 0.8 against 0.5 gives 0.5. A negative r, such as
      // -1, counts as not set and takes the instrumental value.
      r = r >= 0 ? jsmath::min(r, d) : d;
    }
  }
  return r;
}

double ControlEvaluator::virtualValue(const ClipTimeline& clip, double beat, std::int32_t virtualControl) const {
  const ControlEntry* e = entryOf(virtualControl);
  if (e == nullptr) return 0;
  const ClipControls& controls = clips_.at(&clip);
  double r0 = e->defaultValue;
  const model::ControlDefault* listed = listedDefault(clip.mixData().controlDefaults, e->name);
  // The listed default is the starting value only while no curve has points, the same preference
  // evaluate applies to real controls.
  if (listed != nullptr && !hasPoints(controls.automations, e->name)) r0 = listed->value;
  const double r = clipAutomationValue(clip, controls, *e, beat - clip.startBeat, r0);
  const Effects effects = effectsAt(beat, &clip);
  const detail::AutoEffect* chosen = chosenEffect(*e, effects);
  // At most one track effect acts on a virtual value, and only if its clip is on the same lane. An
  // unknown virtual control has already given 0.
  if (chosen != nullptr && chosen->clip().lane == clip.lane) return chosen->apply(*e, chosen->entry().localBeat(beat), r);
  return r;
}

// With several effects running, one that names the control in its curves or defaults is preferred,
// then one whose type is the control's node, then the first. A single effect is returned without
// these tests, and null means none is running.
const detail::AutoEffect* ControlEvaluator::chosenEffect(const ControlEntry& control, const Effects& effects) const {
  if (effects.empty()) return nullptr;
  if (effects.size() == 1) return effects.front();
  for (const detail::AutoEffect* effect : effects) {
    if (effect->automations().find(control.name) != nullptr ||
        listedDefault(effect->entry().record->controlDefaults, control.name) != nullptr) {
      return effect;
    }
  }
  const std::string_view node = beforeSlash(control.name);
  for (const detail::AutoEffect* effect : effects) {
    if (effect->entry().record->effectType == node) return effect;
  }
  return effects.front();
}

double ControlEvaluator::lanePath(std::int32_t lane, double x, std::int32_t a, const ControlEntry* e, double X,
                                  const ClipTimeline* p, const Effects& effects, const Window& window) const {
  if (e != nullptr) {
    if (isEnableControl(e)) {
      // An enable control reports the plug-in's own switch and ignores X: the part of the name
      // before the slash is looked up among the master effects or the clip's. An id that is not
      // listed counts as off.
      const std::string_view key = beforeSlash(e->name);
      const std::vector<model::VstTrackEffect>* list =
          lane == kProductionLane ? &project_->masterEffects : (p != nullptr ? &p->mixData().trackEffects : nullptr);
      if (list == nullptr) return 0;
      for (const model::VstTrackEffect& effect : *list) {
        if (effect.id == key) return effect.enabled ? 1 : 0;
      }
      return 0;
    }
    for (const detail::AutoEffect* effect : effects) {
      if (effect->clip().lane != lane) continue;
      const double s = effect->entry().anchorMixBeat();
      // Effects act in turn, each on the previous result. Stem controls and fx nodes have their
      // own rules; others are applied at the beat counted from the effect's anchor.
      if (a >= 1009 && a <= 1012) {
        X = stemsRule(*effect, *e, x, X);
      } else if (e->group == "fx") {
        X = fxRule(*effect, *e, x, X, p);
      } else {
        X = effect->apply(*e, x - s, X);
      }
    }
  }
  if (a != kVolume || p == nullptr) return X;
  // Tested before the gain is added, so a gain cannot lift a silent clip: -50 with a gain of 6
  // gives -144, not -44.
  if (X <= -50) return -144;
  const double begin = beginBeat(*p);
  const double end = endBeat(*p);
  // Without a window the end beat itself still sounds and the begin beat does not; with a window
  // it is the other way round.
  const bool outside = window ? (x < window->first || x >= window->second) : (x <= begin || x > end);
  const double gain = p->mixData().trackOutputGain;
  if (outside) {
    for (const detail::AutoEffect* effect : effects) {
      // A professional scratch with active remaps may sound beyond the clip's edges, so the volume
      // stays up there, with the gain but without fades.
      if (effect->professionalScratch() && effect->entry().hasActiveRemaps()) return X + gain;
    }
    return -144;
  }
  const double voiceOver = lane == voiceOverLane_ ? project_->editorSettings.voiceOverChannelGain : 0;
  return fades(X + gain + voiceOver, *p, x, window);
}

double ControlEvaluator::stemsRule(const detail::AutoEffect& effect, const ControlEntry& control, double x,
                                   double X) const {
  Effects sameClip;
  for (const detail::AutoEffect* other : effectsAt(x, nullptr)) {
    // The lookup above is made without a clip, so the effects are narrowed to this clip here, by
    // address.
    if (&other->clip() == &effect.clip()) sameClip.push_back(other);
  }
  if (sameClip.size() < 2) {
    const double v = effect.apply(control, x - effect.entry().anchorMixBeat(), X);
    if (v == 0) return 0;
    // An X of -1 means not set yet. With v = 0.6 an X of -1 becomes 0.6 and an X of 1 stays 1,
    // while a v of 0 has already muted the stem.
    return X == -1 ? v : X;
  }
  for (const detail::AutoEffect* other : sameClip) {
    const double s = other->entry().anchorMixBeat();
    // With several effects on the clip, one linked to another track may only mute the stem or fill
    // an unset value. An effect without a link replaces the value outright.
    if (!other->entry().record->linkedMixTrackKey.empty()) {
      const double v = other->apply(control, x - s, X);
      if (v == 0) return 0;
      if (X == -1) X = v;
    } else {
      X = other->apply(control, x - s, X);
    }
  }
  return X;
}

double ControlEvaluator::fxRule(const detail::AutoEffect& effect, const ControlEntry& control, double x, double X,
                                const ClipTimeline* clip) const {
  const ControlEntry* e = &control;
  const std::string_view type = std::string_view(e->definition).substr(0, e->definition.find(':'));
  // A definition whose type is not a float has no curve value of its own, so the rule continues
  // with its counterpart: "a/b-internal" becomes "a/b". If that has no entry the result is 0.
  if (type.size() < 5 || type.find("Float") == std::string_view::npos) {
    std::string name = e->controlName;
    if (name.size() > 8) {
      const std::size_t internal = name.find("-internal");
      if (internal != std::string::npos) name.erase(internal, 9);
    }
    e = catalogue_.findByName(name);
    if (e == nullptr) return 0;
  }
  const std::string& controlName = e->controlName;
  // Names containing "/8" are answered as an on/off switch below; other names take the effect's
  // normal value at its local beat.
  if (controlName.size() < 2 || controlName.find("/8") == std::string::npos) {
    return effect.apply(*e, effect.entry().localBeat(x), X);
  }
  const std::string_view node = beforeSlash(controlName);
  const Effects ahead = effectsAt(x + options_.blockSeconds, clip);
  for (const detail::AutoEffect* other : ahead) {
    if (other->entry().record->effectType == node) return 1;
  }
  // Only the filter_ node has further users: it is also on for a multi-effect with an empty
  // yValue. Any other node without a matching effect is off.
  if (node != "filter_") return 0;
  for (const detail::AutoEffect* other : ahead) {
    const std::string& effectType = other->entry().record->effectType;
    if (effectType == "filter_") return 1;
    for (const model::MultiEffect& multiEffect : project_->multiEffectList) {
      if (multiEffect.id == effectType && multiEffect.yValue.empty()) return 1;
    }
  }
  return 0;
}

double ControlEvaluator::fades(double v, const ClipTimeline& clip, double x, const Window& window) const {
  const model::Fades& recordFades = clip.mixData().fades;
  const auto cleaned = [](double length) { return std::isnan(length) || length < 0 ? 0 : length; };
  double fadeIn = cleaned(recordFades.in.duration);
  double fadeOut = cleaned(recordFades.out.duration);
  // A transition at an edge already shapes the volume there, so the clip's own fade on that side
  // is dropped. Jingles keep their fades.
  if (clip.jingle() == nullptr) {
    if (clip.startTransition != nullptr) fadeIn = 0;
    if (clip.endTransition != nullptr) fadeOut = 0;
  }
  const double length = clip.lengthInBeats();
  // The fade-in has priority when the two do not fit: a length of 10 with a fade-in of 8 and a
  // fade-out of 6 leaves 8 and 2. A fade-in of 12 is cut to 10 and leaves no fade-out.
  fadeOut = jsmath::min(fadeOut, jsmath::max(0, length - fadeIn));
  fadeIn = jsmath::min(fadeIn, jsmath::max(0, length - fadeOut));
  // Fades attach to the edges of the scope window when there is one: with startBeat 64, a window
  // from 80 to 96 puts them at 16 and 32 in clip beats.
  const double low = window ? window->first - clip.startBeat : 0;
  const double high = window ? window->second - clip.startBeat : length;
  const double y = x - clip.startBeat;
  double result = v;
  if (fadeIn > 0) {
    if (y < low) {
      result = -50;
    } else if (y <= low + fadeIn) {
      const double m = shapeProgress(jsmath::min(1, jsmath::max(0, (y - low) / fadeIn)), recordFades.in.skew,
                                     recordFades.in.slope);
      // The shaped progress is an amplitude turned into decibels: 0.5 lowers v by about 6.02. Zero
      // must be caught first because its logarithm is minus infinity, and -50 is the floor.
      result = m <= 0 ? -50 : jsmath::max(20 * core::jsmath::log10(m) + v, -50);
    }
  }
  if (fadeOut > 0) {
    if (y > high) return -50;
    if (y >= high - fadeOut) {
      const double o = shapeProgress(jsmath::min(1, jsmath::max(0, (y - (high - fadeOut)) / fadeOut)),
                                     recordFades.out.skew, recordFades.out.slope);
      const double r = 1 - o <= 0 ? -50 : jsmath::max(20 * core::jsmath::log10(1 - o) + v, -50);
      // A window shorter than the clip can make both fades overlap. Each is computed from v, so
      // the lower one wins and the attenuations do not add up.
      result = jsmath::min(result, r);
    }
  }
  return result;
}

}  // namespace tessaro::audio_engine::automation
