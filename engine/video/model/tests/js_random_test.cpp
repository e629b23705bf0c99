/*
 * Compares mulberry32() and JsRandom with known results and checks that whoever draws through the
 * shared state moves the generator on.
 */
#include "engine/video/model/js_random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace video = tessaro::audio_engine::video;

namespace {

// Values that the application's mulberry32 gives in a JavaScript engine for the same seeds.
TEST(JsRandom, DrawsTheJavaScriptSequence) {
  video::JsRandom random(20261004);
  EXPECT_DOUBLE_EQ(random.next(), 0.76369765540584922);
  EXPECT_DOUBLE_EQ(random.next(), 0.85147670423611999);
  EXPECT_DOUBLE_EQ(random.next(), 0.94965039822272956);

  std::uint32_t zero = 0;
  EXPECT_DOUBLE_EQ(video::mulberry32(zero), 0.26642920868471265);
  EXPECT_DOUBLE_EQ(video::mulberry32(zero), 0.00032974570058286190);
  // Each draw adds 0x6D2B79F5 to the caller's state, so two draws from 0 leave twice that.
  EXPECT_EQ(zero, 2u * 0x6D2B79F5u);

  // The addition wraps here: 0xFFFFFFFF + 0x6D2B79F5 becomes 0x6D2B79F4.
  std::uint32_t highest = 0xFFFFFFFFu;
  EXPECT_DOUBLE_EQ(video::mulberry32(highest), 0.89642261411063373);
}

TEST(JsRandom, HoldersShareOneState) {
  video::JsRandom random(7);
  std::uint32_t& state = random.state();
  const std::uint32_t before = state;
  video::mulberry32(state);
  // A seed is simply a state, so a generator started from the noted one catches up with a single
  // draw.
  video::JsRandom replay(before);
  replay.next();
  EXPECT_EQ(random.state(), replay.state());
}

}  // namespace
