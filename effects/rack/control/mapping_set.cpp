/*
 * Works out mapped parameter values at control ticks and writes those that changed to their
 * bindings. Setup fills a list of targets and hangs mappings on them; prime then gives every
 * target a starting value, and a tick evaluates again what may have moved. Parameters of the
 * modulators themselves are settled before the modulators render, and the other targets after,
 * since they read the rendered outputs. A tick leaves those other values waiting until
 * applyChanged writes them, while feedSignals hands per-sample values to the modules that take
 * them.
 */
#include "effects/rack/control/mapping_set.h"

#include <algorithm>
#include <cmath>

#include "effects/rack/control/control_bank.h"

namespace tso {

namespace {

// NaN counts as different, so a target whose applied value is still its initial NaN gets its first
// value written.
bool differs(float a, float b) { return !(a == b); }

}  // namespace

MappingSet::MappingSet() : modulators_(std::make_unique<ModulatorSet>()) {}

int MappingSet::targetFor(const std::string& address, const ParamBinding& binding) {
  const int existing = findTarget(address);
  if (existing >= 0) return existing;
  auto target = std::make_unique<MappingTarget>();
  target->address = address;
  target->binding = binding;
  target->base.store(binding.read(), std::memory_order_relaxed);
  target->modulatorParameter = binding.cell != nullptr && modulators_->ownsParamCell(binding.cell);
  targets_.push_back(std::move(target));
  return int(targets_.size()) - 1;
}

Mapping& MappingSet::createMapping(const MappingSpec& spec, int controlSlot, int targetIndex) {
  MappingTarget& target = *targets_[std::size_t(targetIndex)];
  // Each mapping is allocated on its own, so the pointers kept in targets stay valid while the
  // list of mappings grows.
  auto mapping = std::make_unique<Mapping>();
  mapping->spec = spec;
  mapping->controlSlot = std::clamp(controlSlot, 0, ControlBank::kSlots - 1);
  mapping->toInDomain = target.binding.toDomain(spec.value);
  const float width = std::fabs(spec.zoneEnd - spec.zoneStart);
  // The selector sees the position normalised to the zone, so hysteresis is scaled alike: 0.05 in
  // a zone from 0.25 to 0.75 becomes 0.1. A zero-width zone gets none.
  mapping->stepSelector.init(int(spec.stepValues.size()), width > 0.0f ? spec.hysteresis / width : 0.0f);
  Mapping& added = *mapping;
  if (spec.mode == MappingMode::Steps)
    target.stepsMapping = &added;
  else
    target.mappings.push_back(&added);
  mappings_.push_back(std::move(mapping));
  return added;
}

void MappingSet::addMapping(const MappingSpec& spec, int controlSlot, int targetIndex) {
  createMapping(spec, controlSlot, targetIndex);
}

void MappingSet::addModulatorMapping(const MappingSpec& spec, int modulatorIndex, int targetIndex) {
  Mapping& mapping = createMapping(spec, 0, targetIndex);
  mapping.modulatorIndex = modulatorIndex;
  MappingTarget& target = *targets_[std::size_t(targetIndex)];
  target.hasModulatorMappings = true;
  if (target.binding.module != nullptr && target.signalInput == nullptr) {
    auto* input = dynamic_cast<ParamSignalInput*>(target.binding.module);
    if (input != nullptr && input->acceptsSignal(int(target.binding.index))) target.signalInput = input;
  }
}

int MappingSet::findTarget(std::string_view address) const {
  for (std::size_t i = 0; i < targets_.size(); ++i)
    if (targets_[i]->address == address) return int(i);
  return -1;
}

void MappingSet::setBase(int index, float value) {
  if (index < 0 || std::size_t(index) >= targets_.size() || std::isnan(value)) return;
  MappingTarget& target = *targets_[std::size_t(index)];
  target.base.store(std::clamp(value, target.binding.spec.minValue, target.binding.spec.maxValue),
                    std::memory_order_relaxed);
  changeCounter_.fetch_add(1, std::memory_order_relaxed);
}

float MappingSet::base(int index) const {
  if (index < 0 || std::size_t(index) >= targets_.size()) return 0.0f;
  return targets_[std::size_t(index)]->base.load(std::memory_order_relaxed);
}

void MappingSet::prepare(double sampleRate) {
  modulators_->prepare(sampleRate);
  // Only targets with a signal input read a modulator's window past its first sample.
  for (int j = 0; j < modulators_->size(); ++j) modulators_->setWindowRead(j, false);
  for (const std::unique_ptr<MappingTarget>& target : targets_) {
    if (target->signalInput == nullptr) continue;
    for (const Mapping* mapping : target->mappings)
      if (mapping->modulatorIndex >= 0) modulators_->setWindowRead(mapping->modulatorIndex, true);
  }
}

bool MappingSet::hasPendingStep() const {
  for (const std::unique_ptr<MappingTarget>& target : targets_)
    if (target->stepsMapping != nullptr && target->stepsMapping->pendingStep >= 0) return true;
  return false;
}

// Holds a newly selected step back until the beat grid reaches it. At beat 3.3, NextBeat waits for
// beat 4 and the finer grid for 3.5. Selecting another step meanwhile replaces the waiting one and
// sets its beat afresh; selecting the applied one cancels the wait.
int MappingSet::quantiseStep(Mapping& mapping, int step, bool immediate) {
  if (immediate || mapping.spec.change == ChangeMode::Immediate || step == mapping.appliedStep) {
    mapping.appliedStep = step;
    mapping.pendingStep = -1;
    return step;
  }
  const double beat = modulators_->beatAt(tickPosition_);
  const double unit = mapping.spec.change == ChangeMode::NextBeat ? 1.0 : 0.25;
  if (step != mapping.pendingStep) {
    mapping.pendingStep = step;
    // The small allowance keeps a beat that sits on the grid, give or take rounding, from being
    // put off by a whole unit.
    mapping.pendingBeat = std::ceil(beat / unit - 1e-9) * unit;
  }
  if (beat >= mapping.pendingBeat - 1e-9) {
    mapping.appliedStep = mapping.pendingStep;
    mapping.pendingStep = -1;
  }
  return mapping.appliedStep;
}

float MappingSet::evaluate(MappingTarget& target, const ControlBank& controls, bool immediate) {
  const ParamBinding& binding = target.binding;
  const float baseDomain = binding.toDomain(target.base.load(std::memory_order_relaxed));
  float v = baseDomain;
  if (Mapping* steps = target.stepsMapping; steps != nullptr && !steps->spec.stepValues.empty()) {
    const float x = zoneNormalize(controls.value(steps->controlSlot), steps->spec.zoneStart, steps->spec.zoneEnd);
    const int selected = immediate ? steps->stepSelector.select(x) : steps->stepSelector.selectWithHysteresis(x);
    const int step = quantiseStep(*steps, selected, immediate);
    // The step replaces only the starting value; distances below are still measured from the base.
    v = binding.toDomain(steps->spec.stepValues[std::size_t(step)]);
  }
  auto amountOf = [&](const Mapping& mapping) {
    return mapping.spec.mode == MappingMode::Delta ? mapping.spec.value : mapping.toInDomain - baseDomain;
  };
  float sum = 0.0f;
  for (const Mapping* mapping : target.mappings) {
    if (mapping->modulatorIndex >= 0) continue;
    float c = mapping->spec.curve.apply(
        zoneNormalize(controls.glided(mapping->controlSlot), mapping->spec.zoneStart, mapping->spec.zoneEnd));
    // With polarity set, 0..1 becomes -1..1, so a curve output of 0.5 leaves the parameter alone.
    if (mapping->spec.polarity) c = 2.0f * c - 1.0f;
    sum += c * amountOf(*mapping);
  }
  v += sum;
  if (!target.hasModulatorMappings) return binding.fromDomain(v);

  const int samples = target.signalInput != nullptr ? MappingTarget::kWindow : 1;
  for (int i = 0; i < samples; ++i) {
    float modulation = 0.0f;
    for (const Mapping* mapping : target.mappings) {
      if (mapping->modulatorIndex < 0) continue;
      const int j = mapping->modulatorIndex;
      float c = mapping->spec.curve.apply(
          zoneNormalize(modulators_->outputs(j)[i], mapping->spec.zoneStart, mapping->spec.zoneEnd));
      if (mapping->spec.polarity || modulators_->modulator(j).param(1) >= 0.5f) c = 2.0f * c - 1.0f;
      modulation += c * modulators_->depths(j)[i] * amountOf(*mapping);
    }
    target.perSample[std::size_t(i)] = binding.fromDomain(v + modulation);
  }
  return target.perSample[0];
}

// Skips the group of targets not asked for and returns whether some value now differs from the
// applied one. Without applyNow that difference stays in place, which is how applyChanged later
// finds its work.
bool MappingSet::evaluateAll(const ControlBank& controls, bool modulatorParameters, bool others, bool applyNow,
                             bool modulatedOnly) {
  bool anyChange = false;
  for (const std::unique_ptr<MappingTarget>& target : targets_) {
    if (target->modulatorParameter ? !modulatorParameters : !others) continue;
    if (modulatedOnly && !target->hasModulatorMappings) continue;
    target->value = evaluate(*target, controls, false);
    if (!differs(target->value, target->applied)) continue;
    anyChange = true;
    if (applyNow) {
      target->binding.apply(target->value);
      target->applied = target->value;
    }
  }
  return anyChange;
}

bool MappingSet::tick(const ControlBank& controls, std::int64_t position, bool changed) {
  tickPosition_ = position;
  signalOffset_ = 0;
  const bool pending = hasPendingStep();
  if (hasModulators()) {
    // Written at once, because the render below runs with these parameters.
    if (changed || pending) evaluateAll(controls, true, false, true);
    modulators_->render(position, controls);
    // Without a change or a pending step, a target that no modulator moves evaluates to the value
    // it was given at the last tick.
    return evaluateAll(controls, false, true, false, !changed && !pending);
  }
  if (!changed && !pending) return false;
  return evaluateAll(controls, true, true, false);
}

void MappingSet::applyChanged() {
  for (const std::unique_ptr<MappingTarget>& target : targets_) {
    if (!differs(target->value, target->applied)) continue;
    target->binding.apply(target->value);
    target->applied = target->value;
  }
}

void MappingSet::feedSignals(int samples) {
  // The window filled at the tick is consumed in pieces: after 20 samples a piece of 12 starts at
  // offset 20 and just fits 32. A piece that would run past the end gets a null signal instead.
  const bool fits = signalOffset_ + samples <= MappingTarget::kWindow;
  for (const std::unique_ptr<MappingTarget>& target : targets_) {
    if (target->signalInput == nullptr) continue;
    target->signalInput->setSignal(int(target->binding.index),
                                   fits ? target->perSample.data() + signalOffset_ : nullptr);
  }
  signalOffset_ += samples;
}

// Gives targets their starting values with steps taken at once, without hysteresis or waiting for
// a beat, and writes them even when unchanged.
void MappingSet::prime(const ControlBank& controls) {
  modulators_->reset();
  tickPosition_ = 0;
  signalOffset_ = 0;
  auto primeTargets = [&](bool modulatorParameters) {
    for (const std::unique_ptr<MappingTarget>& target : targets_) {
      if (target->modulatorParameter != modulatorParameters) continue;
      target->value = evaluate(*target, controls, true);
      target->binding.apply(target->value);
      target->applied = target->value;
    }
  };
  primeTargets(true);
  // The second pass reads modulator outputs, so a window at position 0 has to be rendered first;
  // the modulators are reset again once it has been read.
  if (hasModulators()) modulators_->render(0, controls);
  primeTargets(false);
  if (hasModulators()) modulators_->reset();
}

}  // namespace tso
