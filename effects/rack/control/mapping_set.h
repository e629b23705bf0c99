#pragma once
// The rack's mappings: which controls and modulators move which parameters, evaluated at every
// 32-sample control tick on the audio thread. A client thread may change a target's base value; the
// change counter tells the next tick to evaluate again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effects/rack/control/mapping_target.h"
#include "effects/rack/modulation/modulator_set.h"

namespace tso {

class ControlBank;

class MappingSet {
 public:
  MappingSet();

  // The target with this address, created from the binding when there is none yet.
  int targetFor(const std::string& address, const ParamBinding& binding);
  void addMapping(const MappingSpec& spec, int controlSlot, int targetIndex);
  void addModulatorMapping(const MappingSpec& spec, int modulatorIndex, int targetIndex);
  int findTarget(std::string_view address) const;
  // Ignored for an index out of range or a NaN; clamped to the target's range. Any thread.
  void setBase(int index, float value);
  float base(int index) const;
  void prepare(double sampleRate);
  void prime(const ControlBank& controls);
  bool tick(const ControlBank& controls, std::int64_t position, bool changed);
  void applyChanged();
  void feedSignals(int samples);
  bool hasModulators() const { return modulators_->size() > 0; }
  bool hasPendingStep() const;
  std::uint32_t changeCounter() const { return changeCounter_.load(std::memory_order_relaxed); }
  ModulatorSet& modulators() { return *modulators_; }
  const ModulatorSet& modulators() const { return *modulators_; }
  int targetCount() const { return int(targets_.size()); }
  const MappingTarget& target(int index) const { return *targets_[std::size_t(index)]; }

 private:
  Mapping& createMapping(const MappingSpec& spec, int controlSlot, int targetIndex);
  float evaluate(MappingTarget& target, const ControlBank& controls, bool immediate);
  int quantiseStep(Mapping& mapping, int step, bool immediate);
  bool evaluateAll(const ControlBank& controls, bool modulatorParameters, bool others, bool applyNow,
                   bool modulatedOnly = false);

  std::vector<std::unique_ptr<MappingTarget>> targets_;
  std::vector<std::unique_ptr<Mapping>> mappings_;
  std::unique_ptr<ModulatorSet> modulators_;
  std::atomic<std::uint32_t> changeCounter_{0};
  std::int64_t tickPosition_ = 0;
  std::int32_t signalOffset_ = 0;
};

}  // namespace tso
