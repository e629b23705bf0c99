#pragma once
// A preset-authoring check: compiles a preset with given processing settings, tests its latency
// against a budget and lists controls and modulators that nothing uses and nodes that compile away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/presets/asset_loader.h"

namespace tso {

struct PresetCheckOptions {
  double sampleRate = 48000.0;    // not above 0 (NaN included) means 48000
  std::int32_t maxBlockSize = 512;  // below 1 means 1
  double globalLatencyMs = -1.0;  // negative: no budget
  AssetResolver assetResolver;
};

struct PresetDiagnostic {
  std::string path;
  std::string message;
  bool operator==(const PresetDiagnostic&) const = default;
};

struct PresetCheckReport {
  bool ok = false;
  std::vector<PresetDiagnostic> errors;
  std::vector<PresetDiagnostic> warnings;
  std::int32_t latencySamples = 0;
  std::int32_t globalLatencySamples = -1;
};

PresetCheckReport checkPreset(const char* data, std::size_t size, const PresetCheckOptions& options);

}  // namespace tso
