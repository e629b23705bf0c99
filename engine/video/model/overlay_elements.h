#pragma once
// The overlay elements of a video export: timed items, their pictures and glyph atlases, and the
// shader files that draw them.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::audio_engine::video {

struct ElementItem {
  std::string key;
  std::string type;
  double startBeat = 0;
  double durationBeats = 0;
  double x = 0.5;
  double y = 0.5;
  double size = 1.0;
  bool syncBeat = false;
  double opacity = 1.0;
  std::string animationIn = "fade";
  std::string animationOut = "fade";
  double fadeSeconds = 0.25;
  std::string variant;
  std::string color;
  bool followsTrack = false;
  std::string countUnit = "seconds";
  double endSeconds = -1.0;  // negative: the end of the item's span
  double shapeAspect = 1.0;
};

struct ElementSprite {
  std::string element;  // the key of the item that shows it
  std::string state;
  std::filesystem::path path;
  double originX = 0;
  double originY = 0;
};

struct GlyphPiece {
  std::string text;
  double x = 0;
  double width = 0;
  double advance = 0;
};

struct ElementGlyphs {
  std::string element;  // the key of the item that uses it
  std::filesystem::path atlas;
  std::vector<GlyphPiece> pieces;
  double cellHeight = 0;
  double padding = 0;
  std::string align = "center";
};

struct OverlayElements {
  std::vector<ElementItem> items;
  std::vector<ElementSprite> sprites;
  std::vector<ElementGlyphs> glyphs;
  std::filesystem::path spriteVertex;
  std::filesystem::path spriteFragment;
  std::filesystem::path shapeVertex;
  std::filesystem::path shapeFragment;
};

}  // namespace tessaro::audio_engine::video
