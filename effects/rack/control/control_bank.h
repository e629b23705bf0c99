#pragma once
// The rack's eight user control slots. A client thread stores raw values; at every 32-sample control
// tick the audio thread takes them up and glides each slot linearly towards its new value over the
// control's glide time.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/presets/preset_spec.h"

namespace tso {

class ControlBank {
 public:
  static constexpr int kSlots = 8;
  static constexpr int kTickSamples = 32;

  ControlBank();

  // Each control takes its slot (a later one overriding an earlier one); its slot starts at its default.
  void assign(std::vector<ControlSpec> controls);
  void prepare(double sampleRate);
  void resetRamps();
  // One control tick; true when any slot took a new value or glided.
  bool tick();
  // False for a slot outside 0-7 or a NaN; stores the value clamped to 0..1. Any thread.
  bool setValue(int slot, float value);
  // The raw value of a slot; 0 outside 0-7.
  float value(int slot) const;
  // The glided value of a slot as of the last tick; 0 outside 0-7.
  float glided(int slot) const;
  int slotOf(std::string_view id) const;
  const ControlSpec* controlForSlot(int slot) const;
  const std::vector<ControlSpec>& controls() const { return controls_; }

 private:
  std::vector<ControlSpec> controls_;
  std::array<std::int32_t, kSlots> slotMap_;
  std::array<std::atomic<float>, kSlots> values_;
  std::array<float, kSlots> seen_{};
  std::array<LinearRamp, kSlots> ramps_{};
};

}  // namespace tso
