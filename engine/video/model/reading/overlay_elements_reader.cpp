/*
 * Turns the "elements" object of an export description into an OverlayElements value.
 * readOverlayElements takes shaders, items, sprites and glyphs in that order and hands each array
 * entry to its own reader together with an indexed path. That path becomes the prefix for the
 * entry's members, so a refusal names the exact value. The first bad value ends the read by
 * exception, and the caller never receives a partly filled result.
 */
#include "engine/video/model/reading/overlay_elements_reader.h"

#include <string>
#include <utility>

namespace tessaro::audio_engine::video {
namespace {

std::string indexed(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

// The pointer refers into object, so it is usable only while that JSON value lives unchanged. A
// key holding null still gives a pointer: "sprites": null is refused as not an array, not treated
// as absent.
const Json* presentMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

ElementItem readItem(const Json& value, const std::string& path) {
  requireObject(value, path);
  const std::string prefix = path + ".";
  ElementItem item;
  item.key = requiredText(value, "key", prefix);
  item.type = requiredText(value, "type", prefix);
  item.startBeat = requiredNumber(value, "startBeat", prefix);
  item.durationBeats = requiredNumber(value, "durationBeats", prefix);
  // Each optional member passes its own current value as the fallback, so the defaults stay in
  // ElementItem alone. A numeric string also counts here: "0.5" gives 0.5.
  item.x = optionalNumber(value, "x", item.x);
  item.y = optionalNumber(value, "y", item.y);
  item.size = optionalNumber(value, "size", item.size);
  // Unlike the optional readers around it, value() throws the JSON library's error when the member
  // is present with a type that does not convert.
  item.syncBeat = value.value("syncBeat", item.syncBeat);
  item.opacity = optionalNumber(value, "opacity", item.opacity);
  item.animationIn = optionalText(value, "animationIn", item.animationIn);
  item.animationOut = optionalText(value, "animationOut", item.animationOut);
  item.fadeSeconds = optionalNumber(value, "fadeSeconds", item.fadeSeconds);
  item.variant = optionalText(value, "variant", item.variant);
  item.color = optionalText(value, "color", item.color);
  item.followsTrack = value.value("followsTrack", item.followsTrack);
  item.countUnit = optionalText(value, "countUnit", item.countUnit);
  item.endSeconds = optionalNumber(value, "endSeconds", item.endSeconds);
  item.shapeAspect = optionalNumber(value, "shapeAspect", item.shapeAspect);
  return item;
}

ElementSprite readSprite(const Json& value, const std::string& path) {
  requireObject(value, path);
  const std::string prefix = path + ".";
  ElementSprite sprite;
  sprite.element = requiredText(value, "element", prefix);
  sprite.state = requiredText(value, "state", prefix);
  sprite.path = requiredAbsolutePath(value, "path", prefix);
  sprite.originX = requiredNumber(value, "originX", prefix);
  sprite.originY = requiredNumber(value, "originY", prefix);
  return sprite;
}

ElementGlyphs readGlyphs(const Json& value, const std::string& path) {
  requireObject(value, path);
  const std::string prefix = path + ".";
  ElementGlyphs glyphs;
  glyphs.element = requiredText(value, "element", prefix);
  glyphs.atlas = requiredAbsolutePath(value, "atlas", prefix);
  glyphs.cellHeight = requiredNumber(value, "cellHeight", prefix);
  glyphs.padding = requiredNumber(value, "padding", prefix);
  glyphs.align = optionalText(value, "align", glyphs.align);

  const Json& pieces = requireArray(requireKey(value, "pieces", prefix), prefix + "pieces");
  // A piece's paths carry no index: every piece of the entry reports under the same names.
  const std::string piecePrefix = prefix + "pieces.";
  for (const Json& element : pieces) {
    // The entry is not checked to be an object first. A plain number in the first glyph entry's
    // pieces has no members, so it is refused as "video.elements.glyphs[0].pieces.text: missing".
    GlyphPiece piece;
    piece.text = requiredText(element, "text", piecePrefix);
    piece.x = requiredNumber(element, "x", piecePrefix);
    piece.width = requiredNumber(element, "width", piecePrefix);
    piece.advance = requiredNumber(element, "advance", piecePrefix);
    glyphs.pieces.push_back(std::move(piece));
  }
  return glyphs;
}

}  // namespace

OverlayElements readOverlayElements(const Json& value) {
  requireObject(value, "elements");
  OverlayElements elements;

  // All four shader paths are required, even when the items array is empty.
  const Json& shaders = requireObject(requireKey(value, "shaders", "elements."), "elements.shaders");
  elements.spriteVertex = requiredAbsolutePath(shaders, "spriteVertex", "elements.shaders.");
  elements.spriteFragment = requiredAbsolutePath(shaders, "spriteFragment", "elements.shaders.");
  elements.shapeVertex = requiredAbsolutePath(shaders, "shapeVertex", "elements.shaders.");
  elements.shapeFragment = requiredAbsolutePath(shaders, "shapeFragment", "elements.shaders.");

  const Json& items = requireArray(requireKey(value, "items", "elements."), "elements.items");
  for (std::size_t i = 0; i < items.size(); ++i) {
    elements.items.push_back(readItem(items[i], indexed("elements.items", i)));
  }

  // Sprites and glyphs may be left out, which leaves their lists as constructed; items above must
  // be present, though it may be empty.
  if (const Json* sprites = presentMember(value, "sprites")) {
    requireArray(*sprites, "elements.sprites");
    for (std::size_t i = 0; i < sprites->size(); ++i) {
      elements.sprites.push_back(readSprite((*sprites)[i], indexed("elements.sprites", i)));
    }
  }

  if (const Json* glyphs = presentMember(value, "glyphs")) {
    requireArray(*glyphs, "elements.glyphs");
    for (std::size_t i = 0; i < glyphs->size(); ++i) {
      elements.glyphs.push_back(readGlyphs((*glyphs)[i], indexed("elements.glyphs", i)));
    }
  }
  return elements;
}

}  // namespace tessaro::audio_engine::video
