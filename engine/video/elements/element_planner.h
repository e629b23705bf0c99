#pragma once
// Each frame's overlay element instances: which items are active, their animation, position, scale
// and rotation, and by kind their shape commands, text or picture.
#include <string>
#include <vector>

#include "engine/video/elements/element_instance.h"
#include "engine/video/elements/elements_frame.h"
#include "engine/video/model/overlay_elements.h"

namespace tessaro::audio_engine::video {

struct PlacedGlyph {
  const GlyphPiece* piece = nullptr;
  double pen = 0;  // pixels from the text box's left edge
};

struct GlyphLayout {
  std::vector<PlacedGlyph> pieces;
  double width = 0;  // the box's width; its height is the set's cellHeight
};

// One instance per active item that has something to draw, in the items' order.
std::vector<ElementInstance> planElements(const OverlayElements& elements, const ElementsFrame& frame);

// The text of "drop-countdown", "bpm" and "mix-timer".
std::string elementText(const ElementItem& item, const ElementsFrame& frame);

// The pieces of the glyph set that spell the text, longest match first; bytes no piece covers are
// left out.
GlyphLayout layoutGlyphText(const std::string& text, const ElementGlyphs& glyphs);

}  // namespace tessaro::audio_engine::video
