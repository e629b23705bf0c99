#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/render/scratch/scratch_planning.h"
#include "engine/schedule/tests/schedule_fixture.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fixtures = timeline::fixtures;
using timeline::BeatPlayData;

// A clip whose beat d plays source seconds 0.48 d on (0.48 s per beat) from d = 0, placed with its
// origin at mix beat 10 and a lead-in of 2 beats; the mix's beats last 0.5 s.
timeline::runtime::ScratchTimeline steadyClip(int firstPlayable = 0, int lastPlayable = 1000) {
  timeline::runtime::ScratchTimeline t;
  t.startBeat = 10;
  t.startOffset = 2;
  t.secondsPerBeat = [](double) { return 0.5; };
  t.playData = [=](double d) -> std::optional<BeatPlayData> {
    if (d < firstPlayable || d > lastPlayable) return std::nullopt;
    return BeatPlayData{0.48 * d, 0.48, static_cast<std::int32_t>(d)};
  };
  return t;
}

ScratchRequest classic(double first, double end) {
  ScratchRequest request;
  request.sourceKey = "a";
  request.channel = 40;
  request.dna = "EADA.EACA";
  request.interval = std::pair{first, end};
  request.timeline = steadyClip();
  request.clipChannel = 3;
  request.recordOffset = 0.25;
  return request;
}

// Stem controls from a table by control id; every call is recorded.
struct Controls {
  std::map<std::int32_t, double> levels;
  std::vector<std::tuple<std::int32_t, double, std::int32_t>> calls;
  StemControl function() {
    return [this](std::int32_t channel, double beat, std::int32_t control) {
      calls.emplace_back(channel, beat, control);
      const auto found = levels.find(control);
      return found == levels.end() ? -1.0 : found->second;
    };
  }
};

TEST(ScratchPlanning, BeatsReadsAndTheSampleOfAClassicPassage) {
  Controls controls;
  const ScratchJob job = buildScratchJob(classic(3.25, 6.0), controls.function());
  ASSERT_TRUE(job.planned);
  EXPECT_EQ(job.sourceKey, "a");
  EXPECT_EQ(job.channel, 40);
  EXPECT_FALSE(job.tempoFromMix);
  EXPECT_EQ(job.professional, 0);
  EXPECT_FALSE(job.durationBeats);
  ASSERT_EQ(job.beats.size(), 3u);
  // A classic passage keeps the source's tempo: each beat lasts its 0.48 source seconds.
  const ScratchBeat& first = job.beats[0];
  EXPECT_EQ(first.beat, 3);
  EXPECT_EQ(first.clipBeat, 11);
  EXPECT_FALSE(first.silent);
  EXPECT_DOUBLE_EQ(first.srcStart, 1.44);
  EXPECT_DOUBLE_EQ(first.srcFrom, 1.44 + 0.25 * 0.48);
  EXPECT_EQ(first.outStart, 0);
  EXPECT_DOUBLE_EQ(first.outFrom, 0.25 * 0.48);
  EXPECT_DOUBLE_EQ(job.beats[2].outEnd, 3 * 0.48);
  EXPECT_DOUBLE_EQ(job.beats[1].outStart, first.outEnd);
  // Without stem levels every read is plain.
  ASSERT_EQ(job.beatReads.size(), 3u);
  EXPECT_EQ(job.beatReads[1], (ScratchRead{0.48 * 4, 0.48 * 5, std::nullopt}));
  // The sample is the first beat of the interval.
  EXPECT_DOUBLE_EQ(job.sampleBeatSeconds, 0.48);
  EXPECT_EQ(job.sample, (ScratchRead{1.44, 1.44 + 0.48, std::nullopt}));
  // Levels are read at each read's end first, then at its start, seven controls each, on the
  // clip's channel and moved by its record offset.
  ASSERT_EQ(controls.calls.size(), 4u * 2 * 7);
  EXPECT_EQ(controls.calls[0], std::make_tuple(3, 12 + 0.25 - 0.001, 1009));
  EXPECT_EQ(controls.calls[6], std::make_tuple(3, 12 + 0.25 - 0.001, 1008));
  EXPECT_EQ(controls.calls[7], std::make_tuple(3, 11 + 0.25 + 0.001, 1009));
  std::vector<std::int32_t> order;
  for (int k = 0; k < 7; ++k) order.push_back(std::get<2>(controls.calls[static_cast<std::size_t>(k)]));
  EXPECT_EQ(order, (std::vector<std::int32_t>{1009, 1012, 1011, 1010, 1016, 1017, 1008}));
  EXPECT_TRUE(scratchStemReads(job).empty());

  // A flipped scratch takes the beat at the interval's end.
  ScratchRequest flipped = classic(3.25, 6.0);
  flipped.flipped = true;
  EXPECT_EQ(buildScratchJob(flipped, controls.function()).sample.startSeconds, 0.48 * 6);
}

TEST(ScratchPlanning, ProfilesDurationsAndUnplannedJobs) {
  Controls controls;
  for (const std::string& profile : {std::string("Professional"), std::string("professional "), std::string("")}) {
    ScratchRequest request = classic(3, 5);
    request.scratchProfile = profile;
    const ScratchJob job = buildScratchJob(request, controls.function());
    EXPECT_EQ(job.professional, 0) << profile;
    EXPECT_FALSE(job.tempoFromMix) << profile;
  }
  for (const double duration : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    ScratchRequest request = classic(3, 5);
    request.scratchDurationBeats = duration;
    EXPECT_FALSE(buildScratchJob(request, controls.function()).durationBeats) << duration;
  }
  ScratchRequest timed = classic(3, 5);
  timed.scratchDurationBeats = 2;
  const ScratchJob tempoFromMix = buildScratchJob(timed, controls.function());
  EXPECT_EQ(tempoFromMix.durationBeats, 2.0);
  EXPECT_TRUE(tempoFromMix.tempoFromMix);
  // Beats follow the mix then: 0.5 s each.
  EXPECT_DOUBLE_EQ(tempoFromMix.beats[0].outEnd, 0.5);

  // An interval of 1e-6 beats or none: no beats.
  const ScratchJob empty = buildScratchJob(classic(3, 3 + 1e-6), controls.function());
  EXPECT_FALSE(empty.planned);
  EXPECT_TRUE(empty.beats.empty());
  ScratchRequest noInterval = classic(3, 5);
  noInterval.interval.reset();
  EXPECT_FALSE(buildScratchJob(noInterval, StemControl()).planned);
  // Beats without a sample beat stay, unplanned.
  ScratchRequest noSample = classic(3, 5);
  noSample.timeline = steadyClip(4);
  const ScratchJob beatsOnly = buildScratchJob(noSample, controls.function());
  EXPECT_FALSE(beatsOnly.planned);
  EXPECT_EQ(beatsOnly.beats.size(), 1u);
  // Asking for levels without a control function is the standard error.
  EXPECT_THROW(buildScratchJob(classic(3, 5), StemControl()), std::bad_function_call);
}

TEST(ScratchPlanning, SilentBeatsBeforeTheClipAndStemReads) {
  Controls controls;
  controls.levels = {{1009, 0.5}, {1012, 0.8}};
  ScratchRequest request = classic(-2, 2);
  request.scratchProfile = "professional";
  request.timeline = steadyClip(0);
  const ScratchJob job = buildScratchJob(request, controls.function());
  ASSERT_TRUE(job.planned);
  ASSERT_EQ(job.beats.size(), 4u);
  EXPECT_TRUE(job.beats[0].silent);
  EXPECT_TRUE(job.beats[1].silent);
  EXPECT_EQ(job.beatReads[0], (ScratchRead{0, 0, std::nullopt}));
  EXPECT_DOUBLE_EQ(job.beats[1].outEnd, 1.0);
  // Drums and vocals, no plain entry (both ends have levels): one stem read each for the two
  // sounding beats and the sample.
  const std::vector<StemRead> reads = scratchStemReads(job);
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[0], (StemRead{"a", 2, 0, static_cast<std::int64_t>(std::ceil(0.48 * 44100))}));
  EXPECT_EQ(reads[1].stem, 1);
  EXPECT_EQ(reads[2].firstFrame, static_cast<std::int64_t>(std::floor(0.48 * 44100)));
  // Levels of 0 at the start and none at the end leave only the plain source's entry: no read.
  Controls zeros;
  zeros.levels = {{1009, 0}, {1012, 0}, {1011, 0}, {1010, 0}};
  int calls = 0;
  const StemControl startOnly = [&](std::int32_t, double, std::int32_t control) {
    return (calls++ / 7) % 2 == 1 && zeros.levels.count(control) ? 0.0 : -1.0;
  };
  const ScratchJob plainEntry = buildScratchJob(classic(3, 4), startOnly);
  ASSERT_TRUE(plainEntry.beatReads[0].stems);
  EXPECT_EQ(plainEntry.beatReads[0].stems->size(), 1u);
  EXPECT_EQ((*plainEntry.beatReads[0].stems)[0].stem, 0);
  EXPECT_TRUE(scratchStemReads(plainEntry).empty());
}

TEST(ScratchPlanning, JobsCompareByEveryField) {
  Controls controls;
  const ScratchJob job = buildScratchJob(classic(3.25, 6.0), controls.function());
  ScratchJob copy = job;
  EXPECT_EQ(copy, job);
  copy.beats[1].srcTo += 1e-9;
  EXPECT_NE(copy, job);
  ScratchJob nan = job;
  nan.easing = std::nan("");
  EXPECT_NE(nan, nan);
  ScratchRead a{1, 2, std::vector<StemGain>{{2, 0.5, 0.5}}};
  ScratchRead b = a;
  EXPECT_EQ(a, b);
  b.stems->front().gainEnd = 0.6;
  EXPECT_NE(a, b);
  b.stems.reset();
  EXPECT_NE(a, b);
}

TEST(ScratchPlanning, PlansTheScratchEntriesOfASchedule) {
  fixtures::ProjectRecords records = schedule::testing::tracks(1);
  records.addTrackEffect("scratch", "m0", 8, 4, nlohmann::json::array({fixtures::effectItem("AE_ScratchBabyE")}));
  const auto mix = schedule::testing::prepare(records);
  const schedule::ExportSchedule plan = mix->plan();
  ASSERT_FALSE(plan.scratches.empty());
  const ScratchJob job = planScratch(plan, 0, *mix->controls);
  EXPECT_TRUE(job.planned);
  EXPECT_EQ(job.sourceKey, "a0");
  EXPECT_EQ(job.channel, plan.scratches[0].channel);
  EXPECT_FALSE(job.dna.empty());
  EXPECT_FALSE(job.beats.empty());
  EXPECT_EQ(job.beatReads.size(), job.beats.size());
  EXPECT_EQ(planScratch(plan, 0, *mix->controls), job);
  EXPECT_THROW(planScratch(plan, plan.scratches.size(), *mix->controls), std::out_of_range);
  schedule::ExportSchedule broken = plan;
  broken.scratches[0].remapIndex = 99;
  EXPECT_THROW(planScratch(broken, 0, *mix->controls), std::out_of_range);
  broken.scratches[0].effectEntry = nullptr;
  EXPECT_FALSE(planScratch(broken, 0, *mix->controls).planned);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
