// A second of a track lies in the same 7-s stem segment for the on-device check of its audio record
// and for the segments the engine plans, separates and reads, whatever the track's rate: second 33
// of a 48-kHz track is segment 4 for both.
#include <gtest/gtest.h>

#include <string>

#include "engine/cache/premix/stem_channel.h"
#include "engine/cache/premix/stem_planning.h"
#include "engine/model/store/table.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::render {
namespace {

TEST(StemSegmentSeconds, TheOnDeviceCheckAndThePlannedSegmentsAgree) {
  for (const int rate : {48000, 96000, 22050, 44100}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    timeline::fixtures::ProjectRecords records;
    records.addAudio("a0", {.bpm = 120, .beats = 100});  // 50 s
    records.addMixTrack("m0", "a0");
    records.record(model::Table::audio, "a0")["sampleRate"] = rate;
    records.record(model::Table::audio, "a0")["stemsOnDevice"] = false;
    records.record(model::Table::audio, "a0")["stemSegmentsOnDevice"] = {4};
    records.addAutomation("v", "m0", "virtual-stems-vocals", {{0, 0.6}, {100, 0.6}});
    const auto mix = schedule::testing::prepare(records);
    const timeline::runtime::ClipTimeline& clip = *mix->settled.clips[0].clip;
    const schedule::ExportSchedule plan = mix->plan();
    // Beat 66 plays second 33 of the track (beats of half a second).
    const double beat = clip.startBeat + 66;
    // The on-device check: the segments around second 33 are segment 4 alone, which is there.
    EXPECT_EQ(mix->controls->value(clip.lane, beat, 1009, -1, &clip), 0.6);
    // The engine: what a play of that beat asks the stem service for begins with segment 4.
    StemsPlanState state;
    const StemAvailability nothing = [](const std::string&, std::int32_t, std::int64_t) { return false; };
    const auto requests = planWindow(plan, *mix->controls, static_cast<std::int32_t>(beat), {.window = 1}, nothing, state);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(stemSegmentOf(requests[0].firstFrame), 4);
    EXPECT_EQ(requests[0].sourceFrames, 50 * 44100);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::render
