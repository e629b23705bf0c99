// Presets of the external multi-effect suite through the module's own checks: the archive check,
// then, for data it accepts, the reading of the preset entry's name. The entry names read ahead of
// JUCE must be exactly those juce::ZipFile reads, and data the check accepts has only names in
// canonical UTF-8 and a ".json" entry, so reading can only fail on the entry's text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "effects/foundation/text/canonical_utf8.h"
#include "effects/lanes/multieffect/multi_effect_preset.h"
#include "effects/lanes/multieffect/zip_entry_names.h"
#include "fuzz/support/promise_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const juce::MemoryBlock preset(data, size);
  const std::vector<std::string_view> names = tessaro::zipEntryNames(data, size);
  if (!isValidPresetData(preset)) return 0;
  for (const std::string_view name : names) require(tessaro::isCanonicalUtf8(name));
  juce::ZipFile archive(new juce::MemoryInputStream(preset, false), true);
  require(std::size_t(archive.getNumEntries()) == names.size());
  bool hasPresetEntry = false;
  for (int index = 0; index < archive.getNumEntries(); ++index) {
    const juce::String& name = archive.getEntry(index)->filename;
    require(std::string_view(name.toRawUTF8(), name.getNumBytesAsUTF8()) == names[std::size_t(index)]);
    hasPresetEntry = hasPresetEntry || name.endsWith(".json");
  }
  require(hasPresetEntry);
  readMultiEffectPresetName(preset);
  return 0;
}
