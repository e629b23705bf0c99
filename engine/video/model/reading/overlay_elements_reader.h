#pragma once
#include "engine/video/model/overlay_elements.h"
#include "engine/video/model/reading/reading_rules.h"

namespace tessaro::audio_engine::video {

// The value of a non-null "elements".
OverlayElements readOverlayElements(const Json& elements);

}  // namespace tessaro::audio_engine::video
