#pragma once
#include <string_view>

#include "engine/video/model/reading/reading_rules.h"
#include "engine/video/model/settings_record.h"

namespace tessaro::audio_engine::video {

// One element of "settings" at path: only its key is required; every other member is read
// leniently and falls back to its default.
SettingsRecord readSettingsRecord(const Json& element, std::string_view path);

}  // namespace tessaro::audio_engine::video
