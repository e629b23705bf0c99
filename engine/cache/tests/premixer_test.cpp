/*
 * Checks how a Premixer is set up from a schedule and how its State reads one block from either
 * kind of input. The first test compares a new State with the lane, clip and rate it was built
 * from. The second runs the same block reader over a live cache, loaded export inputs and a cache
 * that knows no source, and checks both the returned value and the complete flag, two answers that
 * can differ.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/premix/premixer.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/cache/tests/one_clip_schedule.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fixtures = codec::testing;

class NoControls final : public schedule::ControlSource {
 public:
  double value(std::int32_t, double, std::int32_t, double fallback, const timeline::runtime::ClipTimeline*) const override {
    return fallback;
  }
};

// The one clip's schedule with a lane of that rate reading the clip's audio "a", whose file is
// a generated FLAC.
struct PremixSetup {
  explicit PremixSetup(std::int32_t rate = 44100) : mix(16) {
    schedule::ConversationPlan& lane = mix.schedule.conversations.emplace_back();
    lane.clipSource = 0;
    lane.audioKey = "a";
    lane.sampleRate = rate;
    lane.requests.emplace_back();
    file = fixtures::makeTone(folder.file("a.flac"), 44100, 2, 2.0, {"-c:a", "flac"});
  }
  fixtures::TempFolder folder;
  testing::OneClip mix;
  std::filesystem::path file;
  NoControls controls;
};

TEST(Premixer, IsBuiltForALaneOfTheSchedule) {
  PremixSetup setup;
  AudioCache::Options options;
  options.backgroundOpenDelay = -1;
  AudioCache cache(options);
  const Premixer premixer(cache, setup.mix.schedule, 0, setup.controls);
  const Premixer::State& state = premixer.state();
  // Comparing addresses shows that State refers to the schedule's lane and doesn't copy it, so the
  // schedule has to outlive the Premixer.
  EXPECT_EQ(&state.lane, &setup.mix.schedule.conversations[0]);
  EXPECT_EQ(state.clip.audioKey, "a");
  EXPECT_EQ(state.sampleRate, 44100.0);
  EXPECT_EQ(state.fade.size(), 529u);  // 44100 x 0.012 = 529.2
  EXPECT_EQ(state.stemsClip.startBeat, setup.mix.clip->startBeat);
  // The fallback for a level without a control is -1, which tells an unset level from one set to
  // 0.
  EXPECT_EQ(state.stemsClip.value(10.0, 1009), -1.0);
  EXPECT_EQ(state.requestCounter, 0u);
  EXPECT_TRUE(state.complete);
  EXPECT_TRUE(state.main.left.empty());
  EXPECT_EQ(state.account.category(), core::memory::Category::stretchInputs);
  EXPECT_EQ(state.account.bytes(), 0u);

  PremixSetup faster(48000);
  EXPECT_EQ(Premixer(cache, faster.mix.schedule, 0, faster.controls).state().fade.size(), 576u);

  EXPECT_THROW(Premixer(cache, setup.mix.schedule, 1, setup.controls), std::out_of_range);
  // The schedule has one clip source, so index 5 must be refused when the Premixer is built, not
  // at the first premix.
  setup.mix.schedule.conversations[0].clipSource = 5;
  EXPECT_THROW(Premixer(cache, setup.mix.schedule, 0, setup.controls), std::out_of_range);
}

TEST(Premixer, TheBlockReaderCountsMissesAndTakesMissedStemsAsSilenceOnlyLive) {
  PremixSetup setup;
  AudioCache::Options options;
  options.backgroundOpenDelay = -1;
  options.stemCacheDirectory = setup.folder.file("stems");  // empty: every stem misses
  AudioCache cache(options);
  cache.addSource("a", setup.file, 44100, 1.9);
  model::Project project;
  model::Audio& audio = project.audio["a"];
  audio.filePath = setup.file.string();
  audio.sampleRate = 44100;
  audio.duration = 2.0;
  SourceInputs inputs(project, setup.mix.schedule, setup.folder.file("stems"), 4, {});
  inputs.setStreamDecoding(false);
  inputs.load({"a"}, {}, {});

  struct Case {
    const char* what;
    PremixInputs* inputs;
    std::int32_t channel;
    std::int64_t first;
    bool result;
    bool complete;
  };
  // A live stem miss returns true, since silence will do, but still clears complete; an export
  // miss clears it and returns false. A read past the known end is no miss: frame 264600 lies at 6
  // s in a 2 s file.
  const Case cases[] = {
      {"live source read", &cache, 0, 1000, true, true},
      {"export source read", &inputs, 0, 1000, true, true},
      {"live stem miss", &cache, 2, 1000, true, false},
      {"export stem miss", &inputs, 2, 1000, false, false},
      {"live read past a known end", &cache, 0, 88200 * 3, true, true},
      {"live read of an unknown source", nullptr, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    // Used by the row whose inputs pointer is null.
    AudioCache other(options);  // knows no source
    PremixInputs& source = c.inputs != nullptr ? *c.inputs : other;
    // A new Premixer for each row, because complete starts out true and a miss in one row must not
    // show in the next.
    Premixer premixer(source, setup.mix.schedule, 0, setup.controls);
    Premixer::State& state = premixer.state();
    detail::Block block{std::vector<float>(1024, 9.0f), std::vector<float>(1024, 9.0f)};
    EXPECT_EQ(state.readBlock(c.channel, c.first, 512, block), c.result) << c.what;
    EXPECT_EQ(state.complete, c.complete) << c.what;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::render
