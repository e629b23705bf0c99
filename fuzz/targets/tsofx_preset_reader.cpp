// The tsofx preset reader on any text: it either reads a preset or throws one of its two errors, and
// what it reads writes back to a text that reads to the same preset and writes back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "effects/presets/preset_error.h"
#include "effects/presets/preset_reader.h"
#include "effects/presets/preset_writer.h"

namespace {

bool byName(const tso::ParamSetting& a, const tso::ParamSetting& b) { return a.name < b.name; }

void sortParams(std::vector<tso::NodeSpec>& nodes) {
  for (tso::NodeSpec& node : nodes) {
    std::stable_sort(node.params.begin(), node.params.end(), byName);
    std::stable_sort(node.paramTexts.begin(), node.paramTexts.end(),
                     [](const tso::ParamText& a, const tso::ParamText& b) { return a.name < b.name; });
    sortParams(node.nodes);
    sortParams(node.branches);
  }
}

// What the writer is allowed not to keep: the layout of stored fragments, the order of the members
// of params objects and modulators, and the timing fields of mappings that are not steps mappings.
tso::PresetSpec comparable(tso::PresetSpec spec) {
  sortParams(spec.chain);
  spec.provenance.clear();
  for (tso::ModulatorEntry& entry : spec.modulators) {
    entry.source.clear();
    std::stable_sort(entry.spec.params.begin(), entry.spec.params.end(), byName);
  }
  for (tso::MappingSpec& mapping : spec.mappings) {
    if (mapping.mode == tso::MappingMode::Steps) continue;
    mapping.hysteresis = 0.02f;
    mapping.change = tso::ChangeMode::Immediate;
  }
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tso::PresetSpec spec;
  try {
    spec = tso::parsePresetSpec(reinterpret_cast<const char*>(data), size);
  } catch (const tso::detail::PresetError&) {
    return 0;
  } catch (const tso::detail::ParseError&) {
    return 0;
  }
  const std::string written = tso::writePresetText(spec);
  tso::PresetSpec back;
  try {
    back = tso::parsePresetSpec(written.data(), written.size());
  } catch (const std::exception&) {
    std::abort();
  }
  if (!(comparable(back) == comparable(spec))) std::abort();
  if (tso::writePresetText(back) != written) std::abort();
  return 0;
}
