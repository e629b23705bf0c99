#pragma once
// Reads and checks a whole video export description in one pass. It opens no file: paths are
// checked for form only, and keys are not resolved against each other.
#include <optional>
#include <string>
#include <string_view>

#include "engine/video/model/export_spec.h"

namespace tessaro::audio_engine::video {

// The description, or nothing with error set to the refusal: "video." + the value's path + ": " +
// the reason, or "video: " + the JSON library's text for text that is not JSON or a value of a type
// the library refuses. error is left alone on success.
std::optional<ExportSpec> parseExportSpec(std::string_view text, std::string& error);

}  // namespace tessaro::audio_engine::video
