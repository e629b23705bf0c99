/*
 * Computes how one side of a transition, or one track effect, changes control values at a given
 * beat. The constructor resolves the side's curves, sets up an instance per known item, and only
 * then stretches or fills the curves, because both steps inspect the instances. Afterwards apply
 * hands a value from instance to instance; they turn the beat into progress and use the clip's
 * base value and the effect's duration. indexControls may follow construction to let apply skip
 * controls that nothing here changes.
 */
#include "engine/automation/kinds/auto_effect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/automation/curves/automation_curves.h"
#include "engine/automation/evaluator/control_catalogue.h"
#include "engine/automation/kinds/effect_params.h"
#include "engine/automation/kinds/kind.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"

namespace tessaro::audio_engine::automation::detail {

namespace {

constexpr std::string_view kStemsOn = "virtual-stems-on";
constexpr std::string_view kEchoDelayTime = "transition_effect_delay_time";

std::unique_ptr<Instance> makeInstance(InstanceClass instanceClass, const AutoEffect& owner) {
  switch (instanceClass) {
    case InstanceClass::manual:
      return std::make_unique<ManualInstance>(owner);
    case InstanceClass::stemsManual:
      return std::make_unique<StemsManualInstance>(owner);
    case InstanceClass::echoVst:
      return std::make_unique<EchoVstInstance>(owner);
    case InstanceClass::plain:
      break;
  }
  return std::make_unique<Instance>(owner);
}

bool sameCurve(const PointList& a, const PointList* b) {
  if (b == nullptr || a.size() != b->size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const model::AutomationPoint& x = a[i];
    const model::AutomationPoint& y = (*b)[i];
    // Field by field, as numbers: NaN never matches.
    if (!(x.time == y.time && x.value == y.value && x.flags == y.flags && x.skew == y.skew && x.slope == y.slope)) {
      return false;
    }
  }
  return true;
}

model::AutomationPoint point(double time, double value) { return {time, value, 0, 0, 0}; }

}  // namespace

AutoEffect::AutoEffect(const timeline::runtime::EffectEntry& entry, const AutomationCurvesMap& clipAutomations,
                       const ControlCatalogue& catalogue)
    : entry_(&entry), clipAutomations_(&clipAutomations), duration_(entry.span()) {
  const model::Effect& record = *entry.record;
  automations_ = AutomationCurvesMap::of(
      entry.ownSide ? record.resolvedPrimaryAutomation : record.resolvedSecondaryAutomation, catalogue);
  const KindTable& table = kinds();
  for (const model::EffectEntry& item : record.effects) {
    const auto found = table.find(item.effectName);
    if (found == table.end()) continue;
    const Kind& kind = found->second;
    if ((kind.mode == Kind::ownSideOnly && !entry.ownSide) || (kind.mode == Kind::otherSideOnly && entry.ownSide)) {
      continue;
    }
    std::unique_ptr<Instance> instance = makeInstance(kind.instanceClass, *this);
    instance->params = makeParams(item.effectParams, kind.fields);
    // Points into the record instead of copying, so the record has to outlive the instance. Both
    // assignments precede setup, which receives the instance.
    instance->effect = &item.effectParams;
    kind.setup(*instance, *this);
    if (item.effectName.size() >= 10 && item.effectName.starts_with("AE_Scratch") &&
        isProfessionalScratch(item.effectParams)) {
      professionalScratch_ = true;
    }
    instances_.push_back(std::move(instance));
  }
  // Needs the finished handler lists, and runs before the stem fill, which then sees the stretched
  // curves.
  extendAutomationsToEnd(catalogue);
  if (!entry.trackEffect && record.transitionType == "HeaderStems") fillVirtualStemCurves();
}

AutoEffect::~AutoEffect() = default;

const timeline::runtime::ClipTimeline& AutoEffect::clip() const noexcept { return *entry_->clip; }
bool AutoEffect::ownSide() const noexcept { return entry_->ownSide; }
bool AutoEffect::trackEffect() const noexcept { return entry_->trackEffect; }

const std::vector<model::ControlDefault>& AutoEffect::recordControlDefaults() const {
  return entry_->record->controlDefaults;
}

// A track effect's beat already counts from its start; a transition's is first made relative to
// the cue plus the offset. With the outgoing cue at 64, offset 0 and duration 16, beat 72 gives 8
// / 16 = 0.5; 4 beats into the incoming side gives 1 - 0.25 = 0.75. The result is not clamped, so
// callers check the range.
double AutoEffect::progress(double t) const {
  double x = t;
  if (!entry_->trackEffect) {
    const std::int32_t anchor = entry_->ownSide ? entry_->record->mixTrackAnchor : 0;
    // A negative anchor names no cue.
    const double cue = anchor < 0 ? 0.0 : clip().cueBeat(static_cast<std::size_t>(anchor));
    x = t - (cue + entry_->record->effectOffset);
  }
  const double r = x / duration_;
  return entry_->ownSide ? r : 1 - r;
}

double AutoEffect::baseValue(const ControlEntry& control) const {
  const PointList* points = clipAutomations_->find(control.name);
  if (points == nullptr) return control.defaultValue;
  // The outgoing side reads at the effect's start, the incoming side at its end: with no start
  // offset, a start at 32 and duration 16, that is beat 32 or 48.
  const double time = clip().startOffset() + entry_->startInClip() + (entry_->ownSide ? 0 : duration_);
  return evaluatePoints(*points, time, control.defaultValue, true);
}

// Undoes the reversal in progress to get elapsed time, then reads the curve in beats from the
// effect's start: a quarter of the way through 16 beats reads beat 4. After the outgoing side
// ends, or before the incoming side starts, a control with a curve sits at its minimum; beyond the
// opposite edge v passes through.
double AutoEffect::followAutomation(const ControlEntry& control, double t, double v) const {
  const PointList* own = automations_.find(control.name);
  if (own == nullptr) return v;
  double c = progress(t);
  if (!entry_->ownSide) c = 1 - c;
  if ((entry_->ownSide && c > 1) || (!entry_->ownSide && c < 0)) return control.minimum;
  if (!(c >= 0 && c <= 1)) return v;
  return evaluatePoints(*own, c * duration_, v, true);
}

bool AutoEffect::mayChange(std::int32_t number) const {
  return !indexed_ || std::binary_search(changedNumbers_.begin(), changedNumbers_.end(), number);
}

// The output of one instance is the input of the next, so item order matters. A track effect's own
// curve goes first and later handlers may override it; in a transition this step is skipped and
// the manual classes bring the curves in.
double AutoEffect::apply(const ControlEntry& control, double t, double v) const {
  if (!mayChange(control.number)) return v;
  if (entry_->trackEffect) v = followAutomation(control, t, v);
  for (const std::unique_ptr<Instance>& instance : instances_) v = instance->value(control, t, v);
  return v;
}

void AutoEffect::indexControls(const std::unordered_map<std::string_view, std::vector<std::int32_t>>& numbersByName) {
  // The names whose value an instance or the effect's own curve can change: see the value functions.
  std::vector<std::string_view> names;
  if (entry_->trackEffect) {
    for (const std::string& name : automations_.names()) names.emplace_back(name);
  }
  for (const std::unique_ptr<Instance>& instance : instances_) {
    for (const auto& handler : instance->valueHandlers) names.emplace_back(handler.name);
    for (const auto& handler : instance->curveHandlers) names.emplace_back(handler.name);
    // These two names are special cases in the value overrides. A further special case there needs
    // an entry here too, or apply would skip the control.
    if (instance->instanceClass() == InstanceClass::stemsManual) names.push_back(kStemsOn);
    if (instance->instanceClass() == InstanceClass::echoVst) names.push_back(kEchoDelayTime);
  }
  changedNumbers_.clear();
  for (const std::string_view name : names) {
    const auto found = numbersByName.find(name);
    if (found != numbersByName.end()) changedNumbers_.insert(changedNumbers_.end(), found->second.begin(), found->second.end());
  }
  // mayChange uses a binary search, which needs ascending order; 7, 3, 7 becomes 3, 7.
  std::sort(changedNumbers_.begin(), changedNumbers_.end());
  changedNumbers_.erase(std::unique(changedNumbers_.begin(), changedNumbers_.end()), changedNumbers_.end());
  indexed_ = true;
}

bool AutoEffect::hasValueHandler(std::string_view name) const {
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (findHandler(instance->valueHandlers, name) != nullptr) return true;
  }
  return false;
}

// The control must first be listed: by a track effect, by the record's defaults, or by an instance
// that covers it and lists its controls. A value handler of another class then displaces the curve
// unless a manual instance also covers the control, and a transition needs that manual instance in
// any case. The last usable curve handler among the covering instances is kept.
bool AutoEffect::followsOwnAutomation(const ControlEntry& control) const {
  bool listed = entry_->trackEffect;
  for (const model::ControlDefault& entry : recordControlDefaults()) listed = listed || entry.controlName == control.name;
  bool covered = false;
  bool manual = false;
  const CurveHandler* kept = nullptr;
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (findHandler(instance->valueHandlers, control.name) == nullptr) continue;
    covered = true;
    const InstanceClass kind = instance->instanceClass();
    if (kind == InstanceClass::manual || kind == InstanceClass::stemsManual) manual = true;
    if (instance->listsControls) listed = true;
    const auto* curve = findHandler(instance->curveHandlers, control.name);
    if (curve != nullptr && curve->handler) kept = &curve->handler;
  }
  if (!listed) return false;
  if (!manual && (covered || !entry_->trackEffect)) return false;
  if (kept == nullptr) return true;
  // A generated curve that is absent or empty leaves the effect's own curve in play.
  const std::optional<PointList> curve = (*kept)(control.defaultValue, baseValue(control), duration_);
  return !curve || curve->empty();
}

void AutoEffect::extendAutomationsToEnd(const ControlCatalogue& catalogue) {
  if (entry_->record->hiddenAutomation) return;
  const double end = duration_;
  const std::vector<std::string> names = automations_.names();
  for (const std::string& name : names) {
    const PointList* curve = automations_.find(name);
    if (curve == nullptr || curve->size() < 2 || curve->back().time == end) continue;
    const ControlEntry* control = catalogue.findByName(name);
    if (control == nullptr || control->noColor || !followsOwnAutomation(*control)) continue;
    PointList extended = *curve;
    const double last = extended.back().time;
    // Points sharing the last time move together, so a step stays vertical: with duration 16,
    // times 0, 8, 8 become 0, 16, 16.
    for (auto p = extended.rbegin(); p != extended.rend() && p->time == last; ++p) p->time = end;
    automations_.replace(name, std::move(extended));
  }
}

// Gives the stem controls of the stemsManual instances a curve that is 1 while the clip has
// material under the effect and 0 outside it. Stored curves are kept but fitted to that span.
void AutoEffect::fillVirtualStemCurves() {
  std::vector<std::string> names;
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (instance->instanceClass() != InstanceClass::stemsManual) continue;
    for (const auto& handler : instance->valueHandlers) {
      if (handler.name == kStemsOn) continue;
      bool seen = false;
      for (const std::string& name : names) seen = seen || name == handler.name;
      if (!seen) names.push_back(handler.name);
    }
  }
  if (names.empty()) return;

  const timeline::runtime::ClipTimeline& clip = this->clip();
  double first = 0;
  std::optional<double> lastPlaying;
  bool foundFirst = false;
  if (const auto renderBeats = clip.renderBeats()) {
    for (const timeline::runtime::RenderBeat& beat : *renderBeats) {
      if (!beat.hasPlay || !(beat.duration > 1e-6)) continue;
      if (!foundFirst) {
        first = beat.clipBeat;
        foundFirst = true;
      }
      lastPlaying = beat.clipBeat;
    }
  }
  // The last playing beat is counted in full, hence the 1; if nothing plays, the span runs from 0
  // to the clip's length.
  const double end = lastPlaying ? *lastPlaying + 1 : clip.lengthInBeats();

  const double f = std::isfinite(duration_) ? jsmath::max(0, duration_) : 0;
  const double s = entry_->startInClip();
  // h is the part of the effect before the material and g the part after it, both in beats. For a
  // start s of 32, f of 16 and material from 0 to 40, h is 0 and k is 8, so g is 8.
  double h = 0;
  double g = 0;
  if (f != 0) {
    double lead = jsmath::min(clip.preStartBeats(), clip.leadIn());
    if (!std::isfinite(lead)) lead = 0;
    const double m = jsmath::max(first, -lead);
    const double w = jsmath::max(m, end);
    h = jsmath::min(jsmath::max(m - s, 0), f);
    const double k = jsmath::min(jsmath::max(w - s, h), f);
    g = jsmath::max(0, f - k);
    // Here the clip's length also caps the outgoing side: with the same numbers, a length of 36
    // gives u = 4, and g grows to 12.
    if (entry_->ownSide && entry_->record->bpmLineMode == 2) {
      const double u = jsmath::min(f, jsmath::max(h, clip.lengthInBeats() - s));
      if (k > u) g = jsmath::max(0, f - u);
    }
  }

  PointList pattern;
  double readingBeat;
  double l;
  if (entry_->ownSide) {
    // l is where the outgoing side drops to 0; the repeated time makes the drop a step. h becomes
    // 0 so that the test below compares a stored curve's start with the effect's start.
    l = f - g;
    pattern = {point(0, 1), point(l, 1), point(l, 0), point(l, 0)};
    readingBeat = clip.cueBeat(1) + clip.startOffset();
    h = 0;
  } else {
    pattern = {point(h, 0), point(h, 0), point(h, 1), point(f, 1)};
    readingBeat = clip.startOffset();
    l = f;
  }

  for (const std::string& name : names) {
    const PointList* stored = automations_.find(name);
    if (stored == nullptr || stored->empty()) {
      automations_.replace(name, pattern);
      continue;
    }
    PointList curve = *stored;
    // A lone 1 at time 0 becomes a step from 0 to 1; the branch further down then adds the end
    // point.
    if (curve.size() == 1 && curve.front().time == 0 && curve.front().value == 1) {
      curve.insert(curve.begin(), point(0, 0));
    }
    // A curve that starts late gets an opening point with the clip's own value, or 1 if the clip
    // has no points for the name.
    if (h < curve.front().time) {
      double u = 1;
      if (const PointList* clipCurve = clipAutomations_->find(name)) {
        u = evaluatePoints(*clipCurve, readingBeat, clipCurve->empty() ? 1 : clipCurve->front().value, true);
      }
      curve.insert(curve.begin(), point(0, u));
    }
    const double lastTime = curve.back().time;
    // Points at the last time move to l together. A curve whose first and last times are equal has
    // no span, so it gets an end point holding its last value instead.
    if (curve.front().time != lastTime) {
      if (lastTime != l) {
        for (model::AutomationPoint& p : curve) {
          if (p.time == lastTime) p.time = l;
        }
      }
    } else {
      curve.push_back(point(l, curve.back().value));
    }
    if (!sameCurve(curve, stored)) automations_.replace(name, std::move(curve));
  }
}

double levelOf(const AutoEffect& owner, const Params& params) {
  return params.getOr(owner.ownSide() ? "primaryLevel" : "level", 0);
}

// A generated curve takes priority; without points, or outside its range, the value handler is
// asked. The curve is read by elapsed beats but the handler receives progress: 4 beats into a
// 16-beat incoming side, that is beat 4 and 0.75. For the handler, progress 0 counts as outside
// and 1 as inside.
double Instance::value(const ControlEntry& control, double t, double v) const {
  if (const auto* curve = findHandler(curveHandlers, control.name)) {
    // An empty curve handler throws std::bad_function_call.
    const std::optional<PointList> points = curve->handler(control.defaultValue, owner->baseValue(control), owner->duration());
    if (points) {
      double e = owner->progress(t);
      if (!owner->ownSide()) e = 1 - e;
      if (e > 0 && e <= 1) return evaluatePoints(*points, e * owner->duration(), v, true);
    }
  }
  const auto* handler = findHandler(valueHandlers, control.name);
  if (handler == nullptr || !handler->handler) return v;
  const double p = owner->progress(t);
  if (p > 0 && p <= 1) return handler->handler(p, v, owner->baseValue(control), owner->duration());
  return v;
}

double ManualInstance::value(const ControlEntry& control, double t, double v) const {
  // The value handler entry serves only as a marker here; it is not called.
  if (findHandler(valueHandlers, control.name) == nullptr) return v;
  return owner->followAutomation(control, t, v);
}

double StemsManualInstance::value(const ControlEntry& control, double t, double v) const {
  if (control.name == kStemsOn) {
    const double c = owner->progress(t);
    return c >= 0 && c <= 1 ? 1 : v;
  }
  if (findHandler(valueHandlers, control.name) == nullptr) return v;
  const double c = owner->progress(t);
  if (c < 0 || c > 1) return v;
  // A missing parameter compares unequal to 0, so only a stored 0 mutes the side.
  if (owner->ownSide() && params.get("primaryEnabled") == 0.0) return 0;
  if (!owner->ownSide() && params.get("secondaryEnabled") == 0.0) return 0;
  const PointList* own = owner->automations().find(control.name);
  if (own != nullptr && !own->empty()) return owner->followAutomation(control, t, v);
  return v;
}

double EchoVstInstance::value(const ControlEntry& control, double t, double v) const {
  if (control.name == kEchoDelayTime) {
    const double c = owner->progress(t);
    // There is no lower bound: the handler also runs before the outgoing side starts and after the
    // incoming side ends, with progress below 0. The entry must exist, or this throws.
    if (c <= 1) {
      const auto* handler = findHandler(valueHandlers, control.name);
      if (handler == nullptr) throw std::out_of_range("no key " + control.name);
      return handler->handler(c, v, owner->baseValue(control), owner->duration());
    }
  }
  return Instance::value(control, t, v);
}

}  // namespace tessaro::audio_engine::automation::detail
