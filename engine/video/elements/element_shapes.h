#pragma once
// The shape commands of the overlay element kinds drawn with the shape program.
#include <vector>

#include "engine/video/elements/elements_frame.h"
#include "engine/video/elements/shape_command.h"
#include "engine/video/model/overlay_elements.h"

namespace tessaro::audio_engine::video {

// What a generator knows of its instance: opacity o, position (x, y), scale s and, for the boxed
// kinds, the element's box (w, h) before the scale.
struct ShapeInputs {
  const ElementItem* item = nullptr;
  const ElementsFrame* frame = nullptr;
  double o = 1;
  double x = 0;
  double y = 0;
  double s = 1;
  double w = 0;
  double h = 0;
};

std::vector<ShapeCommand> beatFlashCommands(const ShapeInputs& in);
std::vector<ShapeCommand> audioFrameCommands(const ShapeInputs& in);
std::vector<ShapeCommand> trackProgressCommands(const ShapeInputs& in);
std::vector<ShapeCommand> shapeCommands(const ShapeInputs& in);
std::vector<ShapeCommand> liveWaveformCommands(const ShapeInputs& in);
std::vector<ShapeCommand> transitionVisualizerCommands(const ShapeInputs& in);

}  // namespace tessaro::audio_engine::video
