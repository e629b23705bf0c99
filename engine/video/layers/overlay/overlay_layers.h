#pragma once
// The five overlay layers of every scene, in their drawing order: particles, waveform, static
// "under", spectrum, static "over".
#include <memory>
#include <vector>

#include "engine/video/layers/layer.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

// The particles share the export's random state with the compositor.
std::vector<std::unique_ptr<Layer>> makeOverlayLayers(const ExportSpec* spec, std::shared_ptr<JsRandom> random);

}  // namespace tessaro::audio_engine::video
