#pragma once
// Loads a preset from its JSON text: base values merged with the defaults, every equation text
// compiled once against the preset's own variable table, shader bodies kept as text.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/video/presets/equations/base_values.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/presets/preset.h"

namespace tessaro::audio_engine::video::bc {

// The preset, or null with the first error's text (the JSON library's own texts for malformed or
// mistyped JSON, "<key>: <compiler message>" for an equation that does not compile).
std::unique_ptr<Preset> parsePreset(std::string_view text, std::string& error);
// Exactly the defaults' names in their order; a JSON number under a name replaces its default.
BaseValues mergeBaseValues(const BaseValues& defaults, const nlohmann::json& json);
// The program of the string under key (empty when missing); none for an empty text when allowEmpty.
// Throws the JSON library's type error for a value that is not a string, std::runtime_error
// "<key>: <message>" for a text that does not compile.
std::unique_ptr<Program> compileEquationsField(const nlohmann::json& object, const char* key, VariableTable& variables,
                                               bool allowEmpty);

}  // namespace tessaro::audio_engine::video::bc
