/*
 * Checks the "elements" part of a description by editing kFull and running the full parser, with
 * elementsOf() for accepted documents and refusal() for error texts. The members follow different
 * rules, and the tests are divided along them: required ones must be present and of the right
 * type, optional ones of an item mostly fall back to a default, and the two flags are strict.
 * Whole lists may be absent, but a list that is present must be an array.
 */
#include "engine/video/model/reading/overlay_elements_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/video/model/tests/description_documents.h"

namespace video = tessaro::audio_engine::video;
using description_documents::accepted;
using description_documents::changed;
using description_documents::kFull;
using description_documents::refusal;

namespace {

// For documents that still have "elements" after the changes: the optional is dereferenced without
// a check, and the value is taken out before the temporary spec goes.
video::OverlayElements elementsOf(const std::vector<description_documents::Change>& changes) {
  return *accepted(changed(kFull, changes)).elements;
}

TEST(OverlayElementsReader, ReadsShadersItemsSpritesAndGlyphs) {
  const video::OverlayElements elements = elementsOf({});
  EXPECT_EQ(elements.spriteVertex, "/e/sv.glsl");
  EXPECT_EQ(elements.spriteFragment, "/e/sf.glsl");
  EXPECT_EQ(elements.shapeVertex, "/e/hv.glsl");
  EXPECT_EQ(elements.shapeFragment, "/e/hf.glsl");

  ASSERT_EQ(elements.items.size(), 1u);
  const video::ElementItem& item = elements.items[0];
  EXPECT_EQ(item.key, "i1");
  EXPECT_EQ(item.type, "caption");
  EXPECT_EQ(item.startBeat, 4.0);
  EXPECT_EQ(item.durationBeats, 8.0);
  // Only the required members were given: everything else is the default.
  EXPECT_EQ(item.x, 0.5);
  EXPECT_EQ(item.y, 0.5);
  EXPECT_EQ(item.size, 1.0);
  EXPECT_EQ(item.opacity, 1.0);
  EXPECT_FALSE(item.syncBeat || item.followsTrack);
  EXPECT_EQ(item.animationIn, "fade");
  EXPECT_EQ(item.animationOut, "fade");
  EXPECT_EQ(item.fadeSeconds, 0.25);
  EXPECT_EQ(item.countUnit, "seconds");
  // The default end is negative, so it cannot be mistaken for an end at second 0.
  EXPECT_EQ(item.endSeconds, -1.0);
  EXPECT_EQ(item.shapeAspect, 1.0);
  EXPECT_TRUE(item.variant.empty() && item.color.empty());

  ASSERT_EQ(elements.sprites.size(), 1u);
  EXPECT_EQ(elements.sprites[0].element, "i1");
  EXPECT_EQ(elements.sprites[0].state, "on");
  EXPECT_EQ(elements.sprites[0].path, "/e/i1.png");
  EXPECT_EQ(elements.sprites[0].originX, 0.5);
  EXPECT_EQ(elements.sprites[0].originY, 1.0);

  ASSERT_EQ(elements.glyphs.size(), 1u);
  const video::ElementGlyphs& glyphs = elements.glyphs[0];
  EXPECT_EQ(glyphs.element, "i1");
  EXPECT_EQ(glyphs.atlas, "/e/atlas.png");
  EXPECT_EQ(glyphs.cellHeight, 32.0);
  EXPECT_EQ(glyphs.padding, 2.0);
  // The document gives no align, so "center" is the default.
  EXPECT_EQ(glyphs.align, "center");
  ASSERT_EQ(glyphs.pieces.size(), 2u);
  // Pieces keep the order of the document: index 1 is the "i" that starts at x 10, where the "H"
  // of width 10 ends.
  EXPECT_EQ(glyphs.pieces[1].text, "i");
  EXPECT_EQ(glyphs.pieces[1].x, 10.0);
  EXPECT_EQ(glyphs.pieces[1].width, 4.0);
  EXPECT_EQ(glyphs.pieces[1].advance, 5.0);
}

TEST(OverlayElementsReader, ItemMembersAreReadByTheirRules) {
  // One item gets all the changes at once, which works because its members are read independently.
  // Most of them are absent from kFull, so changed() creates them.
  const video::ElementItem item = elementsOf({{"/elements/items/0/x", "\"0.25\""},
                                              {"/elements/items/0/y", "\"middle\""},
                                              {"/elements/items/0/size", "2"},
                                              {"/elements/items/0/syncBeat", "true"},
                                              {"/elements/items/0/opacity", "null"},
                                              {"/elements/items/0/animationIn", "\"slide\""},
                                              {"/elements/items/0/animationOut", "null"},
                                              {"/elements/items/0/fadeSeconds", "\"1\""},
                                              {"/elements/items/0/variant", "3"},
                                              {"/elements/items/0/color", "16777215"},
                                              {"/elements/items/0/followsTrack", "true"},
                                              {"/elements/items/0/countUnit", "\"beats\""},
                                              {"/elements/items/0/endSeconds", "12.5"},
                                              {"/elements/items/0/shapeAspect", "[]"}})
                                       .items[0];
  // A numeric string counts as its number, so "0.25" gives 0.25. The next line shows the other
  // side: "middle" is no number, and y keeps its default of 0.5 without an error.
  EXPECT_EQ(item.x, 0.25);
  EXPECT_EQ(item.y, 0.5);
  EXPECT_EQ(item.size, 2.0);
  EXPECT_TRUE(item.syncBeat);
  // null gives the default for numbers, here 1, and for texts too, as with animationOut below.
  EXPECT_EQ(item.opacity, 1.0);
  EXPECT_EQ(item.animationIn, "slide");
  EXPECT_EQ(item.animationOut, "fade");
  EXPECT_EQ(item.fadeSeconds, 1.0);
  // A number given for an optional text becomes its digits, here "3" and below "16777215". A
  // required text such as key is strict and refuses 5.
  EXPECT_EQ(item.variant, "3");
  EXPECT_EQ(item.color, "16777215");
  EXPECT_TRUE(item.followsTrack);
  EXPECT_EQ(item.countUnit, "beats");
  EXPECT_EQ(item.endSeconds, 12.5);
  // An array cannot be read as a number, so the default of 1 stays.
  EXPECT_EQ(item.shapeAspect, 1.0);
  EXPECT_EQ(elementsOf({{"/elements/glyphs/0/align", "\"left\""}}).glyphs[0].align, "left");
}

TEST(OverlayElementsReader, OptionalListsMayBeAbsent) {
  // Removal is the only way to leave these lists out: null in their place is refused as not an
  // array.
  const video::OverlayElements elements = elementsOf({{"/elements/sprites", nullptr}, {"/elements/glyphs", nullptr}});
  EXPECT_TRUE(elements.sprites.empty() && elements.glyphs.empty());
  EXPECT_EQ(elements.items.size(), 1u);
  // For "elements" as a whole null means the same as absence, unlike for the lists inside it.
  EXPECT_FALSE(accepted(changed(kFull, {{"/elements", "null"}})).elements.has_value());
  EXPECT_FALSE(accepted(changed(kFull, {{"/elements", nullptr}})).elements.has_value());
}

TEST(OverlayElementsReader, RefusesValuesOutsideTheirForms) {
  // The order of checks shows in the first case: an empty object lacks both shaders and items, and
  // shaders is the one reported. Items, sprites and glyphs carry their index in the path, but the
  // pieces of a glyph entry do not, so an error in piece 1 reads the same as one in piece 0. A
  // piece that is not an object has no message of its own either: 5 is reported as a missing text.
  const struct {
    const char* pointer;
    // As in Change, nullptr removes the member and the text "null" sets it to null: the first
    // reads "missing", the second is an error of type.
    const char* value;
    const char* error;
  } cases[] = {
      {"/elements", "{}", "video.elements.shaders: missing"},
      {"/elements", "[]", "video.elements: not an object"},
      {"/elements/shaders", "[]", "video.elements.shaders: not an object"},
      {"/elements/shaders/shapeFragment", nullptr, "video.elements.shaders.shapeFragment: missing"},
      {"/elements/shaders/spriteVertex", "\"sv.glsl\"", "video.elements.shaders.spriteVertex: not an absolute path"},
      {"/elements/items", nullptr, "video.elements.items: missing"},
      {"/elements/items", "{}", "video.elements.items: not an array"},
      {"/elements/items/0", "5", "video.elements.items[0]: not an object"},
      {"/elements/items/0/key", "5", "video.elements.items[0].key: not a string"},
      {"/elements/items/0/durationBeats", nullptr, "video.elements.items[0].durationBeats: missing"},
      {"/elements/items/0/startBeat", "\"4\"", "video.elements.items[0].startBeat: not a finite number"},
      {"/elements/sprites", "null", "video.elements.sprites: not an array"},
      {"/elements/sprites/0", "[]", "video.elements.sprites[0]: not an object"},
      {"/elements/sprites/0/originY", nullptr, "video.elements.sprites[0].originY: missing"},
      {"/elements/sprites/0/path", "\"i1.png\"", "video.elements.sprites[0].path: not an absolute path"},
      {"/elements/glyphs", "null", "video.elements.glyphs: not an array"},
      {"/elements/glyphs/0", "5", "video.elements.glyphs[0]: not an object"},
      {"/elements/glyphs/0/atlas", nullptr, "video.elements.glyphs[0].atlas: missing"},
      {"/elements/glyphs/0/pieces", nullptr, "video.elements.glyphs[0].pieces: missing"},
      {"/elements/glyphs/0/pieces", "{}", "video.elements.glyphs[0].pieces: not an array"},
      {"/elements/glyphs/0/pieces/0/width", nullptr, "video.elements.glyphs[0].pieces.width: missing"},
      {"/elements/glyphs/0/pieces/0", "5", "video.elements.glyphs[0].pieces.text: missing"},
      {"/elements/glyphs/0/pieces/1/text", "5", "video.elements.glyphs[0].pieces.text: not a string"},
      {"/elements/glyphs/0/pieces/1/advance", "null", "video.elements.glyphs[0].pieces.advance: not a finite number"},
  };
  for (const auto& c : cases) {
    // The borrowed pointers refer to string literals, so the table needs no strings of its own.
    EXPECT_EQ(refusal(changed(kFull, {{c.pointer, c.value}})), c.error) << c.pointer;
  }
  // Two pieces that both lack x name the same path; the first stops the parse.
  EXPECT_EQ(refusal(changed(kFull, {{"/elements/glyphs/0/pieces/0/x", nullptr},
                                    {"/elements/glyphs/0/pieces/1/x", nullptr}})),
            "video.elements.glyphs[0].pieces.x: missing");
}

TEST(OverlayElementsReader, StrictFlagsOfAnotherTypeGetTheLibrarysText) {
  for (const char* pointer : {"/elements/items/0/syncBeat", "/elements/items/0/followsTrack"}) {
    // The flags have no lenient reading: the number 1 and the string "true" are refused, and null
    // does not bring back the default as it does for the item's opacity.
    for (const char* value : {"1", "null", "\"true\""}) {
      const std::string error = refusal(changed(kFull, {{pointer, value}}));
      // Only the start is compared, up to the class of the library's error. It can be narrower
      // than in a test that also covers missing positions, because here the value is present and
      // merely of the wrong type.
      EXPECT_EQ(error.rfind("video: [json.exception.type_error.", 0), 0u) << pointer << " " << value << ": " << error;
    }
  }
}

}  // namespace
