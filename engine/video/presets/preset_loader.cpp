/*
 * Turns JSON text into a Preset in one pass: base values first, then the preset's own equations,
 * then shapes, waves and shader texts. All equations compile against the one variable table inside
 * the new Preset, so the order of the compile calls decides the slot numbers. Helpers report
 * trouble by throwing, and parsePreset alone turns exceptions into a null result with a text.
 */
#include "engine/video/presets/preset_loader.h"

#include <exception>
#include <stdexcept>

#include "engine/video/presets/preset_defaults.h"

namespace tessaro::audio_engine::video::bc {
namespace {

using nlohmann::json;

// The member, or none; a value that is not an object raises the library's type error, as the
// preset's top level and every element of "shapes" and "waves" must be objects.
const json* member(const json& object, const char* key) {
  // at() is called only for its exception. Without it, find() on a number or an array would answer
  // end(), and a mistyped element would pass for one with missing members.
  if (!object.is_object()) static_cast<void>(object.at(key));
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value ? value->get<std::string>() : std::string();
}

BaseValues mergedMember(const BaseValues& defaults, const json& object) {
  const json* values = member(object, "baseVals");
  return mergeBaseValues(defaults, values ? *values : json::object());
}

std::shared_ptr<const Program> shared(std::unique_ptr<Program> program) {
  return std::shared_ptr<const Program>(std::move(program));
}

// Answers a reference, possibly to `empty`, so the caller must keep that object alive for as long
// as it iterates.
const json& listMember(const json& object, const char* key, const json& empty) {
  const json* list = member(object, key);
  return list ? *list : empty;
}

}  // namespace

BaseValues mergeBaseValues(const BaseValues& defaults, const json& values) {
  BaseValues merged = defaults;
  if (!values.is_object()) return merged;
  for (auto& [name, value] : merged) {
    const auto found = values.find(name);
    // Booleans and strings are not numbers here: "enabled": true keeps the default 0, while
    // "enabled": 1 replaces it.
    if (found != values.end() && found->is_number()) value = found->get<double>();
  }
  return merged;
}

std::unique_ptr<Program> compileEquationsField(const json& object, const char* key, VariableTable& variables,
                                               bool allowEmpty) {
  const std::string text = stringMember(object, key);
  if (allowEmpty && text.empty()) return nullptr;
  std::string error;
  auto program = compileProgram(text, variables, error);
  if (!program) throw std::runtime_error(std::string(key) + ": " + error);
  return program;
}

std::unique_ptr<Preset> parsePreset(std::string_view text, std::string& error) {
  try {
    const json root = json::parse(text);
    auto preset = std::make_unique<Preset>();
    preset->baseVals = mergedMember(presetBaseDefaults(), root);
    preset->initProgram = shared(compileEquationsField(root, "init_eqs_str", preset->variables, false));
    // An empty or missing text still gives a program here, whereas pixelProgram below is null in
    // that case.
    preset->frameProgram = shared(compileEquationsField(root, "frame_eqs_str", preset->variables, false));
    preset->pixelProgram = shared(compileEquationsField(root, "pixel_eqs_str", preset->variables, true));

    const json empty = json::array();
    for (const auto& element : listMember(root, "shapes", empty)) {
      PresetShape shape;
      shape.baseVals = mergedMember(shapeBaseDefaults(), element);
      shape.enabled = findBaseValue(shape.baseVals, "enabled") != 0;
      // A disabled shape is still appended, so later shapes keep their list positions, but its
      // equations are not compiled and can neither fail the load nor claim slots.
      if (shape.enabled) {
        shape.initProgram = shared(compileEquationsField(element, "init_eqs_str", preset->variables, false));
        shape.frameProgram = shared(compileEquationsField(element, "frame_eqs_str", preset->variables, false));
        // A missing text and an empty one compile alike, so the JSON is looked at again to tell
        // them apart: only a present "" sets the flag.
        const json* frameText = member(element, "frame_eqs_str");
        shape.frameEquationsEmpty =
            frameText && frameText->is_string() && frameText->get_ref<const std::string&>().empty();
      }
      preset->shapes.push_back(std::move(shape));
    }
    for (const auto& element : listMember(root, "waves", empty)) {
      PresetWave wave;
      wave.baseVals = mergedMember(waveBaseDefaults(), element);
      wave.enabled = findBaseValue(wave.baseVals, "enabled") != 0;
      if (wave.enabled) {
        wave.initProgram = shared(compileEquationsField(element, "init_eqs_str", preset->variables, false));
        wave.frameProgram = shared(compileEquationsField(element, "frame_eqs_str", preset->variables, false));
        wave.pointProgram = shared(compileEquationsField(element, "point_eqs_str", preset->variables, true));
      }
      preset->waves.push_back(std::move(wave));
    }
    preset->warpShader = stringMember(root, "warp");
    preset->compShader = stringMember(root, "comp");
    return preset;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace tessaro::audio_engine::video::bc
