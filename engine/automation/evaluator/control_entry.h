#pragma once
// One control the evaluator can produce values for: a row of the control registry, or an effect
// or plug-in parameter registered for a project.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::automation {

struct ControlEntry {
  // The name the entry was added under.
  std::string name;
  std::string controlName;
  // "internal", "fx", "vst" and others.
  std::string group;
  std::string definition;
  std::int32_t number = 0;
  // The definition's default; the control's default everywhere in the evaluator.
  double defaultValue = 0;
  double minimum = 0;
  // A registered parameter that is no real synth control.
  bool heldBack = false;
  // The registry row has no colour.
  bool noColor = false;
};

}  // namespace tessaro::audio_engine::automation
