#pragma once
// Whether an mp4 render's video may be made in the export helper program, which has a GL folder but no
// JavaScript worker: the reason it may not, or none.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

std::optional<std::string> helperVideoRefusal(const RenderOutput& output, const std::filesystem::path& angleDirectory);

}  // namespace tessaro::audio_engine::host
