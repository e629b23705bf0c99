// Presets of the external multi-effect suite through the module's own checks: the archive check,
// then, for data it accepts, the reading of the preset entry's name. Data the check accepts has a
// ".json" entry, so reading can only fail on the entry's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/lanes/multieffect/multi_effect_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const juce::MemoryBlock preset(data, size);
  if (!isValidPresetData(preset)) return 0;
  juce::ZipFile archive(new juce::MemoryInputStream(preset, false), true);
  bool hasPresetEntry = false;
  for (int index = 0; index < archive.getNumEntries(); ++index)
    hasPresetEntry = hasPresetEntry || archive.getEntry(index)->filename.endsWith(".json");
  if (!hasPresetEntry) std::abort();
  readMultiEffectPresetName(preset);
  return 0;
}
