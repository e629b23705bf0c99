// Handing a playing holder a new rack: a 20 ms linear cross-fade without a click, racks replaced while
// pending, retired racks deleted off the audio thread, and nothing allocated or freed while playing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/rack/graph/module_node.h"
#include "effects/rack/rack_crossfader.h"
#include "effects/rack/tests/test_modules.h"
#include "testing/realtime/realtime_checker.h"

namespace tso {
namespace {

// A constant output that reports its own destruction.
class LevelModule : public testing::DroneModule {
 public:
  LevelModule(float level, bool* destroyed) : DroneModule(level), destroyed_(destroyed) {}
  ~LevelModule() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

 private:
  bool* destroyed_;
};

std::unique_ptr<Rack> levelRack(float level, double rate, bool* destroyed = nullptr) {
  auto rack = Rack::create();
  rack->root().addChild(std::make_unique<ModuleNode>("level", std::make_unique<LevelModule>(level, destroyed)));
  rack->prepare(rate, 256);
  return rack;
}

std::vector<float> play(RackCrossfader& holder, int frames, int block) {
  std::vector<float> out;
  for (int done = 0; done < frames; done += block) {
    std::vector<float> left(std::size_t(block), 0.5f), right(std::size_t(block), 0.5f);
    float* channels[2] = {left.data(), right.data()};
    holder.process(channels, 2, block, Transport{});
    out.insert(out.end(), left.begin(), left.end());
  }
  return out;
}

TEST(RackCrossfader, FadesLinearlyOverTwentyMilliseconds) {
  for (double rate : {48000.0, 44100.0}) {
    RackCrossfader holder;
    holder.prepare(rate, 256);
    const int length = rate == 48000.0 ? 960 : 882;
    EXPECT_EQ(holder.fadeLength(), length);
    holder.post(levelRack(0.0f, rate));
    const std::vector<float> first = play(holder, 256, 256);
    EXPECT_EQ(first[0], 0.0f) << "an empty holder plays the first rack at once";
    holder.post(levelRack(1.0f, rate));
    // Blocks of 100 frames: the fade runs across calls and never overshoots.
    const std::vector<float> fade = play(holder, 2000, 100);
    float largestStep = 0.0f;
    for (std::size_t i = 1; i < fade.size(); ++i) largestStep = std::max(largestStep, std::fabs(fade[i] - fade[i - 1]));
    EXPECT_LE(largestStep, 1.0f / float(length) + 1e-6f);
    EXPECT_NEAR(fade[std::size_t(length / 2)], 0.5f, 1e-5f);
    EXPECT_EQ(fade[std::size_t(length)], 1.0f);
    EXPECT_EQ(fade.back(), 1.0f);
    EXPECT_EQ(holder.collect(), 1);
  }
}

TEST(RackCrossfader, ARackStillPendingIsReplacedAndDeleted) {
  // The flags outlive the holder, whose racks set them when they go.
  bool firstGone = false, secondGone = false, thirdGone = false;
  RackCrossfader holder;
  holder.prepare(48000.0, 256);
  holder.post(levelRack(0.25f, 48000.0, &firstGone));
  holder.post(levelRack(0.75f, 48000.0, &secondGone));
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(play(holder, 256, 256)[0], 0.75f);
  EXPECT_FALSE(secondGone);
  holder.setRack(levelRack(0.5f, 48000.0, &thirdGone));
  EXPECT_TRUE(secondGone);
  EXPECT_EQ(play(holder, 256, 256)[0], 0.5f) << "setRack swaps without a fade";
}

TEST(RackCrossfader, PlayingAllocatesFreesAndWaitsForNothing) {
  RackCrossfader holder;
  holder.prepare(48000.0, 256);
  holder.setRack(levelRack(0.0f, 48000.0));
  std::vector<std::unique_ptr<Rack>> racks;
  for (int i = 0; i < 20; ++i) racks.push_back(levelRack(float(i) / 20.0f, 48000.0));
  std::vector<float> left(256), right(256);
  float* channels[2] = {left.data(), right.data()};
  int taken = 0;
  for (std::unique_ptr<Rack>& rack : racks) {
    holder.post(std::move(rack));
    tso::testing::RealtimeChecker checker;
    for (int i = 0; i < 5; ++i) holder.process(channels, 2, 256, Transport{});
    EXPECT_EQ(checker.stop(), tso::testing::RealtimeUsage{});
    ++taken;
  }
  // Sixteen retired racks fill the slots; the rack fading out after them stays (at full new-rack gain)
  // and the racks posted meanwhile wait, the last one replacing the others, until a slot frees.
  EXPECT_EQ(left[0], 16.0f / 20.0f);
  EXPECT_EQ(holder.collect(), 16);
  holder.process(channels, 2, 256, Transport{});
  EXPECT_EQ(left[0], 16.0f / 20.0f);
  EXPECT_EQ(play(holder, 2048, 256).back(), 19.0f / 20.0f);
  EXPECT_EQ(holder.collect(), 2);
}

}  // namespace
}  // namespace tso
