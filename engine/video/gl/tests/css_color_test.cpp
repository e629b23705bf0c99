/*
 * Runs parseCssColor over two tables: texts with the exact channels and alpha they must give, and
 * texts that must give no colour. Each check prints its text, so a failure names its row.
 */
#include "engine/video/gl/images/css_color.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::audio_engine::video {
namespace {

struct Colour {
  const char* text;
  int r, g, b;
  double alpha;
};

TEST(CssColor, ReadsTheColoursOfTheTable) {
  const Colour cases[] = {
      {"#ABC", 170, 187, 204, 1},
      {"#abcd", 170, 187, 204, 221 / 255.0},
      {"#0a0B0c", 10, 11, 12, 1},
      {"#ff000080", 255, 0, 0, 128 / 255.0},
      {"  red\n", 255, 0, 0, 1},
      {"\tRed ", 255, 0, 0, 1},
      {"rgba(255, 0, 0, 50%)", 255, 0, 0, 0.5},
      {"rgb(255 0 0 / 0.25)", 255, 0, 0, 0.25},
      {"rgb(300, -5, 127.5)", 255, 0, 128, 1},
      {"rgb(100%, 50%, 0%)", 255, 128, 0, 1},
      {"rgb(1  2   3)", 1, 2, 3, 1},
      {"rgba(1, 2, 3, 7)", 1, 2, 3, 1},
      {"rgb(1, 2, 3, -1)", 1, 2, 3, 0},
      {"rgb(inf, 0, 0)", 255, 0, 0, 1},
      {"hsl(120deg 100% 50%)", 0, 255, 0, 1},
      {"hsl(480, 100, 50)", 0, 255, 0, 1},
      {"hsl(-120, 100%, 50%)", 0, 0, 255, 1},
      {"hsla(0, 100%, 50%, 0.5)", 255, 0, 0, 0.5},
      {"hsl(0, 0%, 100%)", 255, 255, 255, 1},
      {"hsl(120, 1, 0.5)", 1, 1, 1, 1},
      {"transparent", 0, 0, 0, 0},
      {"Transparent", 0, 0, 0, 0},
      {"grey", 128, 128, 128, 1},
      {"gray", 128, 128, 128, 1},
      {"rebeccapurple", 102, 51, 153, 1},
      {"aliceblue", 240, 248, 255, 1},
      {"yellowgreen", 154, 205, 50, 1},
  };
  for (const Colour& test : cases) {
    const auto colour = parseCssColor(test.text);
    // Stops the test here, as the lines below dereference the result.
    ASSERT_TRUE(colour) << test.text;
    EXPECT_EQ(colour->r, test.r) << test.text;
    EXPECT_EQ(colour->g, test.g) << test.text;
    EXPECT_EQ(colour->b, test.b) << test.text;
    EXPECT_DOUBLE_EQ(colour->alpha, test.alpha) << test.text;
  }
}

// Many of these are near misses of accepted texts: a carriage return isn't trimmed although a
// newline is, and a name must match whole.
TEST(CssColor, RefusesTextsThatAreNoColour) {
  const char* cases[] = {
      "",        " \t\n",      "#abcde",       "#12",          "#ggg",          "red\r",
      "rgb(1,,2,3)", "rgb(1, 2)", "rgb(1, 2, 3, 4, 5)", "rgb(1, 2, 3", "rgb (1, 2, 3)", "hsl(deg, 1, 1)",
      "cmyk(1, 2, 3)", "rgb(1px, 2, 3)", "rgb(nan, 0, 0)", "reddish", "blueviolet2", "rgb(1, 2, 3,)",
  };
  for (const char* text : cases) EXPECT_FALSE(parseCssColor(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace tessaro::audio_engine::video
