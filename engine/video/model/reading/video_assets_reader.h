#pragma once
#include "engine/video/model/reading/reading_rules.h"
#include "engine/video/model/video_assets.h"

namespace tessaro::audio_engine::video {

// The value of "assets": every file named by an absolute path, opened by nobody here.
VideoAssets readVideoAssets(const Json& assets);

}  // namespace tessaro::audio_engine::video
