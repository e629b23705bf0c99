/*
 * Carries control values from setValue through relaxed atomics into one ramp per slot, which tick
 * advances and glided reads. slotMap_ holds each slot's index into controls_, or -1. assign stores
 * defaults but does not touch the ramps, so prepare belongs after it: it derives the glide lengths
 * from the controls and snaps the ramps to the stored values.
 */
#include "effects/rack/control/control_bank.h"

#include <algorithm>
#include <cmath>

#include "effects/modules/dsp/rounding.h"

namespace tso {

ControlBank::ControlBank() {
  slotMap_.fill(-1);
  for (std::atomic<float>& v : values_) v.store(0.0f, std::memory_order_relaxed);
}

void ControlBank::assign(std::vector<ControlSpec> controls) {
  controls_ = std::move(controls);
  slotMap_.fill(-1);
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const std::int32_t slot = controls_[i].slot;
    if (slot < 0 || slot >= kSlots) continue;
    slotMap_[std::size_t(slot)] = std::int32_t(i);
  }
  // Going by slot stores only the default of the control that won the slot. Slots without a
  // control keep their value.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slotMap_[std::size_t(slot)] < 0) continue;
    const float d = controls_[std::size_t(slotMap_[std::size_t(slot)])].defaultValue;
    values_[std::size_t(slot)].store(std::clamp(std::isnan(d) ? 0.0f : d, 0.0f, 1.0f), std::memory_order_relaxed);
  }
}

void ControlBank::prepare(double sampleRate) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const ControlSpec* control = controlForSlot(slot);
    const double glideMs = control != nullptr && control->glideMs > 0.0f ? double(control->glideMs) : 0.0;
    LinearRamp& ramp = ramps_[std::size_t(slot)];
    // Length is in ticks: 20 ms at 48000 Hz gives 0.02 * 48000 / 32 = 30. No glide still takes one
    // tick.
    ramp.length = std::max(1, roundHalfAway(glideMs * 0.001 * sampleRate / double(kTickSamples)));
    ramp.remaining = 0;
    ramp.step = 0.0f;
  }
  resetRamps();
}

void ControlBank::resetRamps() {
  for (int slot = 0; slot < kSlots; ++slot) {
    const float v = values_[std::size_t(slot)].load(std::memory_order_relaxed);
    seen_[std::size_t(slot)] = v;
    ramps_[std::size_t(slot)].snap(v);
  }
}

bool ControlBank::tick() {
  bool changed = false;
  for (std::size_t slot = 0; slot < std::size_t(kSlots); ++slot) {
    const float v = values_[slot].load(std::memory_order_relaxed);
    LinearRamp& ramp = ramps_[slot];
    // Several stores between two ticks collapse into the last one.
    if (!(v == seen_[slot])) {
      seen_[slot] = v;
      if (!(v == ramp.target)) ramp.setTarget(v);
      changed = true;
    }
    if (ramp.remaining > 0) {
      ramp.next();
      changed = true;
    }
  }
  return changed;
}

bool ControlBank::setValue(int slot, float value) {
  // std::clamp lets NaN through, and a stored NaN would compare unequal to seen_ on every tick.
  if (slot < 0 || slot >= kSlots || std::isnan(value)) return false;
  values_[std::size_t(slot)].store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
  return true;
}

float ControlBank::value(int slot) const {
  if (slot < 0 || slot >= kSlots) return 0.0f;
  return values_[std::size_t(slot)].load(std::memory_order_relaxed);
}

float ControlBank::glided(int slot) const {
  if (slot < 0 || slot >= kSlots) return 0.0f;
  return ramps_[std::size_t(slot)].value;
}

int ControlBank::slotOf(std::string_view id) const {
  for (const ControlSpec& control : controls_)
    if (control.id == id) return control.slot;
  return -1;
}

const ControlSpec* ControlBank::controlForSlot(int slot) const {
  if (slot < 0 || slot >= kSlots || slotMap_[std::size_t(slot)] < 0) return nullptr;
  // Points into controls_, so the next assign invalidates it.
  return &controls_[std::size_t(slotMap_[std::size_t(slot)])];
}

}  // namespace tso
