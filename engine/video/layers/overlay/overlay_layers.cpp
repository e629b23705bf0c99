/*
 * The push order is the paint order, so moving a push_back changes which layer covers which; the
 * spec parameter is unnamed because nothing here reads it.
 */
#include "engine/video/layers/overlay/overlay_layers.h"

#include "engine/video/layers/overlay/particles_layer.h"
#include "engine/video/layers/overlay/spectrum_layer.h"
#include "engine/video/layers/overlay/static_layer.h"
#include "engine/video/layers/overlay/waveform_layer.h"

namespace tessaro::audio_engine::video {

std::vector<std::unique_ptr<Layer>> makeOverlayLayers(const ExportSpec*, std::shared_ptr<JsRandom> random) {
  std::vector<std::unique_ptr<Layer>> layers;
  layers.push_back(std::make_unique<ParticlesLayer>(std::move(random)));
  layers.push_back(std::make_unique<WaveformLayer>());
  // This string becomes the last part of the layer's lookup key, so it has to equal the ending of
  // the asset ids meant for it.
  layers.push_back(std::make_unique<StaticLayer>("under"));
  layers.push_back(std::make_unique<SpectrumLayer>());
  layers.push_back(std::make_unique<StaticLayer>("over"));
  return layers;
}

}  // namespace tessaro::audio_engine::video
