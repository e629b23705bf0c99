// Between blocks the thread that drives a playing desk (a render thread) changes its controls: a
// longer control list for every channel, and overrides set, moved on, released and cleared. None
// of it frees on that thread: the lists and defaults replaced come back to the caller, who frees
// them elsewhere, and a released override's entry is kept for the next override.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/synth/stream_cache.h"
#include "engine/synth/synth_controller.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::synth {
namespace {

using tso::testing::RealtimeChecker;

constexpr std::uint32_t kFirst = 2000;

// `count` controls from kFirst on, named past the short-string buffer, each with its own default.
std::vector<ControlListEntry> controlsList(std::uint32_t count) {
  std::vector<ControlListEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    entries.push_back({"a control named past the short-string buffer/" + std::to_string(i), kFirst + i, 0.5 + i, 0, 0});
  }
  return entries;
}

TEST(RealtimeControls, NewControlListsAndOverridesFreeNothingAndTheListsReplacedComeBack) {
  constexpr std::uint32_t kTurns = 24;
  SynthControllerOptions options;
  options.synth.blockSize = 2048;
  StreamCache cache;
  SynthController controller(options);
  controller.setup(StudioChannelsOptions{}, controlsList(8), &cache, 44100.0, 1);
  StudioChannels& desk = *controller.channels();
  ControlHandler& track = *desk.mixerFor(0)->controls;
  std::vector<std::vector<ControlListEntry>> lists;
  for (std::uint32_t turn = 1; turn <= kTurns; ++turn) lists.push_back(controlsList(8 + 8 * turn));
  std::vector<ReplacedControls> replaced;
  replaced.reserve(kTurns);
  desk.overrideControl(0, kFirst, ControlOverride{0.125, false});

  RealtimeChecker checker;
  for (std::uint32_t turn = 1; turn <= kTurns; ++turn) {
    replaced.push_back(desk.setControls(lists[turn - 1]));
    // The override moves on to the next control, as a renumbering table moves it.
    desk.releaseOverride(0, kFirst + turn - 1);
    desk.overrideControl(0, kFirst + turn, ControlOverride{0.125 * turn, false});
  }
  for (std::uint32_t control = 1; control <= ControlHandler::kKeptOverrides; ++control) {
    desk.overrideControl(1, control, ControlOverride{1.0, false});
  }
  desk.mixerFor(1)->controls->clearOverrides();
  const std::uint64_t releases = checker.stop().releases;
  EXPECT_EQ(releases, 0u);

  // Every turn gave back the list before it, on every channel.
  ASSERT_EQ(replaced.size(), kTurns);
  for (std::uint32_t turn = 1; turn <= kTurns; ++turn) {
    ASSERT_FALSE(replaced[turn - 1].lists.empty());
    for (const ControlList::Storage& list : replaced[turn - 1].lists) ASSERT_EQ(list.entries.size(), 8 * turn);
  }
  const std::uint32_t last = 8 + 8 * kTurns - 1;
  EXPECT_EQ(desk.mixerFor(0)->controlList.entries.size(), last + 1);
  EXPECT_EQ(track.valueAt(0.0, kFirst + last, NAN), 0.5 + last) << "the last list's default";
  EXPECT_EQ(track.valueAt(0.0, kFirst + 3, NAN), 3.5) << "released: the default again";
  EXPECT_EQ(track.valueAt(0.0, kFirst + kTurns, NAN), 0.125 * kTurns) << "the override where it moved";
  EXPECT_EQ(desk.mixerFor(1)->controls->overrides.size(), 0u);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
