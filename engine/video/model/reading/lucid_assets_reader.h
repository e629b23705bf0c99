#pragma once
#include "engine/video/model/lucid_assets.h"
#include "engine/video/model/reading/reading_rules.h"

namespace tessaro::audio_engine::video {

// The object "assets.lucid". Elements taken by position (anchors, tiles, points) that do not exist
// end the read with the JSON library's error.
LucidAssets readLucidAssets(const Json& lucid);

}  // namespace tessaro::audio_engine::video
