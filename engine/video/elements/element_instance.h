#pragma once
// One planned draw of an overlay element: shape commands, a line of text from a glyph atlas, or a
// picture.
#include <string>
#include <vector>

#include "engine/video/elements/shape_command.h"
#include "engine/video/model/overlay_elements.h"

namespace tessaro::audio_engine::video {

struct ElementInstance {
  const ElementItem* item = nullptr;
  std::vector<ShapeCommand> commands;
  std::string text;
  const ElementGlyphs* glyphs = nullptr;  // at most one of glyphs and sprite
  const ElementSprite* sprite = nullptr;
  double opacity = 1;
  double x = 0;  // target pixels
  double y = 0;
  double scale = 1;
  double rotation = 0;  // radians
};

}  // namespace tessaro::audio_engine::video
