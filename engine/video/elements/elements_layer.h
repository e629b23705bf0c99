#pragma once
// The overlay elements that the compositor draws over each composed frame: beat flashes, frames,
// countdowns, timers, artwork, progress, live waveforms, the transition visualiser and shapes.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/elements/elements_frame.h"
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/layers/layer_setup.h"
#include "engine/video/model/export_spec.h"

namespace tessaro::audio_engine::video {

class ElementsLayer {
 public:
  ElementsLayer() = default;
  ElementsLayer(const ElementsLayer&) = delete;
  ElementsLayer& operator=(const ElementsLayer&) = delete;
  // Frees the GL objects, with the context current.
  virtual ~ElementsLayer() = default;

  // Once, with the export's context current; false with the reason in error.
  virtual bool setUp(const LayerSetup& setup, std::string& error) = 0;
  // Draws the elements active at the frame over the target. samples holds frames interleaved
  // stereo sample frames of the frame's block (none: no audio); the live analysis goes into frame.
  virtual void draw(const GlFunctions& gl, ElementsFrame& frame, const float* samples, std::size_t frames,
                    const Framebuffer& target) = 0;
};

// A layer when the description has elements with at least one item, else none.
std::unique_ptr<ElementsLayer> makeElementsLayer(const ExportSpec& spec);

bool hasElementOfType(const std::vector<ElementItem>& items, const std::string& type);
// Some item's span [startBeat, startBeat + durationBeats) holds the beat.
bool anyElementVisibleAt(const std::vector<ElementItem>& items, double beat);

}  // namespace tessaro::audio_engine::video
