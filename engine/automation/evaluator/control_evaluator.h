#pragma once
// The value of every control on every lane of a settled mix at any mix beat: registry defaults, the
// clips' control defaults and automation curves, the transitions and track effects acting on them,
// virtual controls, stem rules, the render scope, the solo lane, voice-over ducking, clip gain and
// clip fades, combined in a fixed order.
//
// Built once on one thread; afterwards every operation is const and may run on any number of
// threads at once. It holds the mix timeline (and through it the project) alive.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/automation/kinds/auto_effect.h"
#include "engine/automation/curves/automation_curves_map.h"
#include "engine/automation/evaluator/control_catalogue.h"
#include "engine/automation/evaluator/evaluator_options.h"
#include "engine/automation/string_hash.h"
#include "engine/model/controls/control_registry.h"
#include "engine/model/project/project.h"
#include "engine/timeline/beats/beat_map.h"

namespace tessaro::audio_engine::timeline::runtime {
class ClipTimeline;
class EffectEntry;
class MixTimeline;
struct SettledTimeline;
}  // namespace tessaro::audio_engine::timeline::runtime

namespace tessaro::audio_engine::automation {

inline constexpr std::size_t kClipLanes = 13;
inline constexpr std::int32_t kMixLane = 13;
inline constexpr std::int32_t kProductionLane = 17;

// One clip pointer per clip lane 0 to 12, null where nothing plays.
using LaneClips = std::array<const timeline::runtime::ClipTimeline*, kClipLanes>;

// What the evaluator prepares for one clip.
struct ClipControls {
  AutomationCurvesMap automations;
  // The transition sides on the clip, in creation order (track effects are kept apart).
  std::vector<detail::AutoEffect*> autoEffects;
  // The transition at the clip's start and at its end.
  detail::AutoEffect* incoming = nullptr;
  detail::AutoEffect* outgoing = nullptr;
  // The clip's track effects.
  std::vector<const detail::AutoEffect*> trackEffects;
  bool hasInstrumentalAutomation = false;
  // The clip's stem control name, empty when none.
  std::string stemMode;
  // The parameter names of the mixData record's track effects.
  std::vector<std::string> effectNames;
};

// What a real control takes from a virtual one. The names live in the evaluator's tables.
struct VirtualMapping {
  std::string_view primaryName;
  std::string_view secondaryName;
  std::int32_t conversion = 0;
  std::int32_t virtualControl = 0;
  bool present = false;
};

class ControlEvaluator {
 public:
  ControlEvaluator(const timeline::runtime::SettledTimeline& settled, const model::ControlRegistry& registry,
                   EvaluatorOptions options);
  ControlEvaluator(const ControlEvaluator&) = delete;
  ControlEvaluator& operator=(const ControlEvaluator&) = delete;
  ~ControlEvaluator();

  // The controls a lane must update while the clips play: fixed ones, then those the clips, their
  // transitions and the lane's track effects name, each once; only real synth controls.
  std::vector<std::int32_t> activeControls(std::int32_t lane,
                                           std::span<const timeline::runtime::ClipTimeline* const> clips) const;
  const std::vector<std::string>& diagnostics() const noexcept { return diagnostics_; }
  const std::vector<std::int32_t>& globalControls() const noexcept { return globalControls_; }
  const ControlEntry* control(std::int32_t number) const { return catalogue_.findByNumber(number); }
  const ControlEntry* control(std::string_view name) const { return catalogue_.findByName(name); }
  const std::deque<ControlEntry>& catalogue() const noexcept { return catalogue_.entries(); }
  const ControlCatalogue& controlCatalogue() const noexcept { return catalogue_; }
  // The previous table with this evaluator's dynamic numbers entered.
  std::shared_ptr<const DynamicControlNumbers> dynamicControlNumbers(const DynamicControlNumbers* previous) const;
  bool voiceOverActive() const noexcept { return voiceOverActive_; }
  std::int32_t voiceOverLane() const noexcept { return voiceOverLane_; }

  // The control's value on the lane at a mix beat; default NaN when none.
  double laneValue(std::int32_t lane, double beat, std::int32_t control, const LaneClips& clips,
                   double defaultValue) const;
  // laneValue of each control at one beat (out[i] for controls[i] with defaults[i]), the lane's
  // clip and effects looked up once.
  void laneValues(std::int32_t lane, double beat, std::span<const std::int32_t> controls, const LaneClips& clips,
                  std::span<const double> defaults, std::span<double> out) const;
  double clipValue(std::int32_t lane, double beat, std::int32_t control, double defaultValue,
                   const timeline::runtime::ClipTimeline* clip, const LaneClips& clips) const;
  // clipValue of each control at one beat (out[i] for controls[i] with defaults[i]), the clip's
  // prepared controls and effects looked up once.
  void clipValues(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
                  std::span<const double> defaults, const timeline::runtime::ClipTimeline* clip,
                  const LaneClips& clips, std::span<double> out) const;
  // Whether clipValue(lane, beat, control, fallback, &clip, clips) is the same at every beat, for any
  // fallback and clips: no curve, transition, track effect or virtual mapping of the clip moves the
  // control on its lane. Lets a caller that asks beat by beat ask once.
  bool steadyOnClip(std::int32_t lane, std::int32_t control, const timeline::runtime::ClipTimeline& clip) const;
  // The catalogue default of numbers 1 to 16383 that have an entry, else 0.
  float defaultValue(std::int32_t control) const;
  // defaultValue; on the production lane a non-zero master override takes its place.
  double laneDefault(std::int32_t lane, std::int32_t control) const;
  LaneClips clipsAt(std::int32_t beat) const;
  // clipsAt(beat), empty slots filled from clipsAt(beat - 1).
  LaneClips clipsAround(std::int32_t beat) const;
  // The mix beat of seconds - offset, rounded to a thousandth.
  double beatAt(double seconds, double offsetSeconds) const;
  // The clip's value of a virtual control at a mix beat.
  double virtualValue(const timeline::runtime::ClipTimeline& clip, double beat, std::int32_t virtualControl) const;

  const model::Project& project() const noexcept { return *project_; }
  const timeline::runtime::MixTimeline& mix() const noexcept { return *mix_; }
  const ClipControls& clipControls(const timeline::runtime::ClipTimeline& clip) const;

 private:
  struct Scope;
  using Effects = std::vector<const detail::AutoEffect*>;

  void reportUnknownControls(std::span<const model::Automation* const> automations, const std::string& owner);
  void registerEffectParameters();
  void buildClipControls();
  void buildTransitions();
  void buildTrackEffects();
  void finish();
  detail::AutoEffect& addAutoEffect(const timeline::runtime::EffectEntry& entry, const ClipControls& controls);
  void collectNames(const detail::AutoEffect& effect, std::vector<std::int32_t>& candidates,
                    std::vector<std::string_view>& names) const;

  // clipLookedUp: the caller already asked the lane index for the lane's clip, which is `clip`;
  // clipControls, when given, are those of `clip`.
  double evaluate(std::int32_t lane, double x, std::int32_t control, double fallback,
                  const timeline::runtime::ClipTimeline* clip, const Effects* effects, const LaneClips& clips,
                  bool clipLookedUp = false, const ClipControls* clipControls = nullptr) const;
  const ControlEntry* entryOf(std::int32_t number) const;
  Effects effectsAt(double beat, const timeline::runtime::ClipTimeline* clip) const;
  double clipAutomationValue(const timeline::runtime::ClipTimeline& clip, const ClipControls& controls,
                             const ControlEntry& control, double y, double fallback) const;
  double lanePath(std::int32_t lane, double x, std::int32_t control, const ControlEntry* entry, double value,
                  const timeline::runtime::ClipTimeline* clip, const Effects& effects,
                  const std::optional<std::pair<double, double>>& window) const;
  double stemsRule(const detail::AutoEffect& effect, const ControlEntry& control, double x, double value) const;
  double fxRule(const detail::AutoEffect& effect, const ControlEntry& control, double x, double value,
                const timeline::runtime::ClipTimeline* clip) const;
  double fades(double volume, const timeline::runtime::ClipTimeline& clip, double x,
               const std::optional<std::pair<double, double>>& window) const;
  VirtualMapping mappingOf(std::int32_t control) const;
  // Fill mappingRows_ and the auto-effects' changed controls once the catalogue is complete.
  void indexMappings();
  void indexAutoEffects();
  bool mappingApplies(const VirtualMapping& mapping, const timeline::runtime::ClipTimeline& clip,
                      const ClipControls& controls, const Effects& effects) const;
  const detail::AutoEffect* chosenEffect(const ControlEntry& control, const Effects& effects) const;

  std::shared_ptr<const timeline::runtime::MixTimeline> mix_;
  const model::Project* project_;
  timeline::runtime::BeatMap beatMap_;
  EvaluatorOptions options_;
  ControlCatalogue catalogue_;
  std::vector<std::string> diagnostics_;
  std::unordered_set<std::string, StringHash, std::equal_to<>> reported_;
  std::deque<detail::AutoEffect> autoEffects_;
  std::unordered_map<const timeline::runtime::ClipTimeline*, ClipControls> clips_;
  std::unordered_map<const timeline::runtime::EffectEntry*, const detail::AutoEffect*> trackEffects_;
  std::vector<std::pair<std::string, double>> masterValues_;
  std::unordered_map<std::int32_t, double> masterOverrides_;
  std::vector<std::int32_t> globalControls_;
  std::array<float, 1024> defaults_{};
  // The catalogue's entry of each number 0 to 32767, for the lookups of every evaluation.
  std::vector<const ControlEntry*> entriesByNumber_;
  // For each number 0 to 32767 the row of its virtual mapping, kTwinMapping for an internal twin,
  // or kNoMapping: every evaluation asks.
  std::vector<std::int8_t> mappingRows_;
  std::unordered_set<std::int32_t> realControls_;
  std::unordered_map<std::string, std::vector<std::int32_t>, StringHash, std::equal_to<>> fxControls_;
  std::vector<std::int32_t> enableControls_;
  std::int32_t voiceOverLane_ = 0;
  bool voiceOverActive_ = false;
};

// The project must be the settled timeline's own; std::invalid_argument otherwise.
std::unique_ptr<ControlEvaluator> makeControlEvaluator(const model::Project& project,
                                                       const timeline::runtime::SettledTimeline& settled,
                                                       const model::ControlRegistry& registry,
                                                       EvaluatorOptions options);

// For every dynamic control of the older evaluator (numbered 1024 or more, in catalogue order, once
// per number) whose number the newer one gives differently (0 when it lacks the name).
std::vector<std::pair<std::int32_t, std::int32_t>> remapDynamicControls(const ControlEvaluator& older,
                                                                        const ControlEvaluator& newer);

}  // namespace tessaro::audio_engine::automation
