#pragma once
// Writing a PresetSpec back as a tsofx document that reads back to the same settings: values given
// in a notation of the value grammar keep it, each modulator is written from its stored source with
// only its changed parameters put in, a provenance object is carried through, and fields that hold
// the reader's defaults are left out.
#include <juce_core/juce_core.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effects/presets/json_value.h"
#include "effects/presets/preset_spec.h"

namespace tso {

class Rack;

JsonValue presetSpecToJson(const PresetSpec& spec);
// The whole document text, ending with one line feed.
std::string writePresetText(const PresetSpec& spec);
JsonValue varToJson(const juce::var& value, std::span<const std::string_view> keyOrder = {},
                    std::optional<std::string_view> nestedKey = std::nullopt,
                    std::span<const std::string_view> nestedOrder = {});
// The rack's source spec with its current values put in (base values of mapped parameters).
PresetSpec snapshotPresetSpec(Rack& rack);

}  // namespace tso
