/*
 * Checks how colour texts are parsed, then how they are premultiplied and mixed with the accent
 * colour. The first test fixes which texts are accepted; the second covers the float colours made
 * from them, including the fallback for unreadable text.
 */
#include "engine/video/elements/element_colours.h"

#include <gtest/gtest.h>

namespace tessaro::audio_engine::video {
namespace {

TEST(ElementColours, ReadsHexAndRgbTexts) {
  struct Case {
    const char* text;
    int r, g, b;
    double alpha;
  };
  // Short hex digits are doubled, so d becomes dd, 221. Channels are limited to 0 to 255 and 50%
  // is cut from 127.5 to 127; alpha is limited to 1.
  const Case cases[] = {
      {"#ABC", 0xaa, 0xbb, 0xcc, 1},
      {"#aabbcc", 0xaa, 0xbb, 0xcc, 1},
      {"#abcd", 0xaa, 0xbb, 0xcc, 221 / 255.0},
      {" \f#102030\v", 0x10, 0x20, 0x30, 1},
      {"#10203040", 0x10, 0x20, 0x30, 0x40 / 255.0},
      {"rgb(255 0 0 / 50%)", 255, 0, 0, 0.5},
      {"rgba(300, -5, 50%, 2)", 255, 0, 127, 1},
      {"RGB(1,2,3)", 1, 2, 3, 1},
      {"rgba(1, 2, 3)", 1, 2, 3, 1},
      {"rgb(1 2 3 0.25)", 1, 2, 3, 0.25},
      {"rgb(10px, 20, 30)", 10, 20, 30, 1},
  };
  for (const Case& test : cases) {
    const auto colour = parseElementColour(test.text);
    ASSERT_TRUE(colour) << test.text;
    EXPECT_EQ(colour->r, test.r) << test.text;
    EXPECT_EQ(colour->g, test.g) << test.text;
    EXPECT_EQ(colour->b, test.b) << test.text;
    EXPECT_DOUBLE_EQ(colour->alpha, test.alpha) << test.text;
  }
  for (const char* text : {"#abcde", "red", "", "hsl(0, 1, 1)", "rgb(1, 2)", "rgb(1, 2, 3", "rgb(1, (2), 3)",
                           "rgb(a, 2, 3)", "rgb(1, 2, 3, 4, 5)", "rgb(nan, 1, 2)"}) {
    EXPECT_FALSE(parseElementColour(text)) << text;
  }
}

TEST(ElementColours, PremultipliesAndMixesTowardsTheAccent) {
  EXPECT_EQ(premultipliedColour("red", 0.5), (PremultipliedColour{0.5f, 0.5f, 0.5f, 0.5f})) << "no colour is white";
  const auto half = premultipliedColour("rgba(255, 0, 0, 0.5)", 0.5);
  EXPECT_EQ(half, (PremultipliedColour{0.25f, 0, 0, 0.25f}));
  // The two factors multiply into the alpha, 0.25, which then scales each channel.
  const auto accent = accentColour(0.5, 0.5);
  EXPECT_FLOAT_EQ(accent[3], 0.25f);
  EXPECT_FLOAT_EQ(accent[0], float(0x7c / 255.0 * 0.25));
  // A mix of 0 keeps the text's colour and 1 gives the accent; halfway from black the red is 0x7c
  // / 2 / 255, about 0.24.
  EXPECT_EQ(mixedColour("#ffffff", 0, 1), (PremultipliedColour{1, 1, 1, 1}));
  EXPECT_EQ(mixedColour("#ffffff", 1, 0.5), premultipliedColour("#7c5cff", 0.5));
  const auto middle = mixedColour("#000000", 0.5, 1);
  EXPECT_FLOAT_EQ(middle[0], float(0x7c * 0.5 / 255));
  EXPECT_FLOAT_EQ(middle[2], float(0xff * 0.5 / 255));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
