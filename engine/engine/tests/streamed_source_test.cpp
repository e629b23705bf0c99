// The name of the streamed sources a play waits for, from the lane statuses of its feed.
#include "engine/engine/live/streamed_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace tessaro::audio_engine::engine {
namespace {

// The position in statuses is the lane number, and 6 is the only value in these rows that makes a
// lane contribute a name.
struct Case {
  const char* what;
  std::vector<std::int32_t> statuses;
  std::string name;
};

// Lanes 0, 2 and 5 hold clips at the first beat: "radio" twice (one audio, two clips), then "live".
// Only pointers are compared, so stand-in clip addresses do.
class StreamedSourceTest : public ::testing::TestWithParam<Case> {
 protected:
  StreamedSourceTest() {
    // Each byte of the array lends one distinct address, which must never be dereferenced because
    // no ClipTimeline lives there.
    auto clipOf = [](const std::array<char, 3>& storage, std::size_t i) {
      return reinterpret_cast<const timeline::runtime::ClipTimeline*>(&storage[i]);
    };
    schedule::BeatPlan& first = plan_.beats.emplace_back();
    first.laneClips[0] = clipOf(clips_, 0);
    first.laneClips[2] = clipOf(clips_, 1);
    first.laneClips[5] = clipOf(clips_, 2);
    // Lane 7 has a clip only in the second beat, so a 6 on lane 7 shows whether the lookup stays
    // within the first beat.
    plan_.beats.emplace_back().laneClips[7] = clipOf(clips_, 2);
    const char* keys[] = {"radio", "radio", "live"};
    // Clips 0 and 1 are different pointers with the same key, which lets a row tell merging by
    // audio from merging by clip.
    for (std::size_t i = 0; i < 3; ++i) {
      schedule::ClipSource& source = plan_.clipSources.emplace_back();
      source.clip = clipOf(clips_, i);
      source.audioKey = keys[i];
    }
  }
  std::array<char, 3> clips_{};
  schedule::ExportSchedule plan_;
};

TEST_P(StreamedSourceTest, NamesTheAudioOfEachLaneWaitingForItsStream) {
  EXPECT_EQ(streamedSourceName(plan_, GetParam().statuses), GetParam().name) << GetParam().what;
}

// In the third row lanes 5 and 12 wait: lane 5 gives "live", and lane 12 holds no clip and adds
// nothing. Where no waiting lane yields a name, the fallback text is expected.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StreamedSourceTest,
    ::testing::Values(Case{"one lane", {0, 0, 0, 0, 0, 6}, "live"},
                      Case{"two clips of one audio name it once", {6, 0, 6}, "radio"},
                      Case{"in lane order", {0, 3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 6}, "live"},
                      Case{"two audios", {6, 0, 0, 0, 0, 6}, "radio, live"},
                      Case{"other stages name nothing", {3, 4, 5, 1, 2, 2}, "of its first beat"},
                      Case{"a waiting lane without a clip", {0, 6, 0, 6}, "of its first beat"},
                      Case{"a later beat's clip does not count", {0, 0, 0, 0, 0, 0, 0, 6}, "of its first beat"},
                      Case{"no lanes", {}, "of its first beat"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, so "one lane" becomes "one_lane". Two texts that differ only in punctuation would
      // collide.
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) name += std::isalnum(*c) != 0 ? *c : '_';
      return name;
    });

// Two lanes wait here although the plan has no beat at all, so the lookup must not reach for a
// first beat unchecked.
TEST(StreamedSourceNameTest, AnEmptyPlanNamesItsFirstBeat) {
  EXPECT_EQ(streamedSourceName(schedule::ExportSchedule{}, {6, 6}), "of its first beat");
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
