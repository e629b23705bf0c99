#pragma once
// What a control evaluator is built with.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/automation/evaluator/dynamic_control_numbers.h"

namespace tessaro::audio_engine::automation {

struct EvaluatorOptions {
  // The render block in seconds: a clip's volume stays open this long after the clip, and an fx
  // node's switch looks this far ahead.
  double blockSeconds = 2048.0 / 44100.0;
  double sampleRate = 44100;
  // Register the project's multi-effect and plug-in parameters as controls.
  bool effectParameters = false;
  // The previous evaluator's numbers of the same engine, so that a name keeps its number.
  std::shared_ptr<const DynamicControlNumbers> dynamicNumbers;
  // Only that lane sounds; -1 none.
  std::int32_t soloLane = -1;
  // Clip record key -> stem control name, e.g. "virtual-stems-instrumental".
  std::map<std::string, std::string, std::less<>> clipStemModes;
};

}  // namespace tessaro::audio_engine::automation
