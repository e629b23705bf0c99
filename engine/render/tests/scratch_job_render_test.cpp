/*
 * Renders scratch jobs from tones held in memory and compares the planes sample by sample with a
 * second composition of the same passage. job() plans a request over clip(), MemoryInputs answers
 * the reads, and expectedPassage() puts the reading, pattern, tiling, rendering and placement
 * steps together by hand. That reference calls the same library functions as building blocks, so
 * equality speaks for the choice and order of steps, not for the functions themselves. The last
 * test therefore checks tiling and placement against small numbers written out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/memory/memory_report.h"
#include "engine/render/scratch/scratch_job_render.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/rendering/scratch_renderer.h"
#include "engine/scratch/motion/scratch_timing.h"
#include "engine/scratch/audio/stem_levels.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace tessaro::audio_engine::render {
namespace {

using timeline::BeatPlayData;

// Serves planes held in memory; a channel it does not hold misses.
class MemoryInputs final : public PremixInputs {
 public:
  // Copies only the frames the plane holds and still returns true: with 10 frames held, start 8
  // and count 4 write two values and leave the other two as the caller had them. The source name
  // is ignored; the channel alone decides between hit and miss.
  bool read(const std::string&, std::int32_t channel, std::int64_t start, std::int64_t count, float* left,
            float* right, std::uint64_t capacity) override {
    const auto found = planes.find(channel);
    if (found == planes.end()) return false;
    for (std::int64_t k = 0; k < count && static_cast<std::uint64_t>(k) < capacity; ++k) {
      const std::int64_t at = start + k;
      if (at >= 0 && at < static_cast<std::int64_t>(found->second.left.size())) {
        left[k] = found->second.left[static_cast<std::size_t>(at)];
        right[k] = found->second.right[static_cast<std::size_t>(at)];
      }
    }
    return true;
  }
  bool stemMissIsSilence() const override { return true; }
  void releaseItem(std::uint64_t, std::uint64_t) override {}

  std::map<std::int32_t, scratch::StereoBuffer> planes;
};

scratch::StereoBuffer signal(std::size_t frames, double hertz) {
  scratch::StereoBuffer planes(static_cast<std::int64_t>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    planes.left[i] = static_cast<float>(0.6 * std::sin(2 * M_PI * hertz * static_cast<double>(i) / 44100));
    planes.right[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hertz * 1.01 * static_cast<double>(i) / 44100));
  }
  return planes;
}

// Clip beat d plays source seconds 0.48 d on; the mix's beats last 0.5 s up to mix beat 13 and
// 0.4 s after it.
timeline::runtime::ScratchTimeline clip(int firstPlayable = 0) {
  timeline::runtime::ScratchTimeline t;
  t.startBeat = 10;
  t.startOffset = 2;
  t.secondsPerBeat = [](double mixBeat) { return mixBeat < 13 ? 0.5 : 0.4; };
  // Captures by value because the function outlives this call. A beat before firstPlayable has no
  // play data, which is how a test gets silent beats.
  t.playData = [=](double d) -> std::optional<BeatPlayData> {
    if (d < firstPlayable) return std::nullopt;
    return BeatPlayData{0.48 * d, 0.48, static_cast<std::int32_t>(d)};
  };
  return t;
}

ScratchJob job(double first, double end, const std::string& profile = "classic", double durationBeats = 0,
               std::map<std::int32_t, double> levels = {}) {
  ScratchRequest request;
  request.sourceKey = "a";
  request.channel = 40;
  request.dna = "EADA.EACA";
  request.scratchProfile = profile;
  request.scratchDurationBeats = durationBeats;
  request.interval = std::pair{first, end};
  request.timeline = clip();
  return buildScratchJob(request, [levels](std::int32_t, double, std::int32_t control) {
    const auto found = levels.find(control);
    return found == levels.end() ? -1.0 : found->second;
  });
}

// The passage as the rendering's steps give it, written out one by one.
scratch::StereoBuffer expectedPassage(const ScratchJob& j, MemoryInputs& inputs) {
  // Needs a planned job with at least one beat and a held plain source: front(), back() and the
  // results of the reads are used unchecked.
  const double r = j.sampleRate;
  double x = -INFINITY;
  for (const ScratchBeat& b : j.beats) x = std::max(x, b.outEnd);
  scratch::StereoBuffer passage(static_cast<std::int64_t>(std::max(1.0, std::ceil(x * r))));
  ScratchReader reader(j, inputs);
  for (std::size_t i = 0; i < j.beats.size(); ++i) {
    if (j.beats[i].silent) continue;
    const scratch::StereoBuffer audio = *reader.read(j.beatReads[i]);
    const auto [offset, frames] = scratch::frameRange(j.beats[i].outStart, j.beats[i].outEnd, r);
    // Stops at the shortest of the audio read, the beat's own range and the room left in the
    // passage, so rounding cannot make it write past the end.
    for (std::int64_t k = 0; k < std::min({audio.frames(), frames, passage.frames() - offset}); ++k) {
      passage.left[static_cast<std::size_t>(offset + k)] = audio.left[static_cast<std::size_t>(k)];
      passage.right[static_cast<std::size_t>(offset + k)] = audio.right[static_cast<std::size_t>(k)];
    }
  }
  const scratch::StereoBuffer sample = *reader.read(j.sample);
  // Without a duration, or with one of 1, the first beat sets the tempo and the scratch gets
  // placement 0; with another duration the last beat does, with placement 1 and the position held.
  const bool unit = !j.durationBeats || *j.durationBeats == 1;
  const ScratchBeat& tempoBeat = unit ? j.beats.front() : j.beats.back();
  const double beatLength = tempoBeat.outEnd - tempoBeat.outStart;
  // A beat of 0.5 s gives 120 bpm, one of 0.4 s gives 150. The period below takes the folded
  // tempo, while the rendering options take bpm as it is.
  const double bpm = j.tempoFromMix ? 60 / beatLength : 60 / j.sampleBeatSeconds;
  scratch::ScratchOptions layout;
  layout.msPerUnit = j.professional == 1 ? scratch::templateLetterStep() : j.msPerUnit;
  layout.tempo = j.professional == 1 ? 120 : scratch::foldTempo(bpm);
  layout.sampleRate = r;
  layout.easing = j.easing;
  layout.beatLength = j.durationBeats;
  const scratch::Pattern pattern = scratch::buildPattern(j.dna, layout);
  // The sample repeats once per pattern length: 2 pattern beats, v = 1 and a folded tempo of 120
  // give 2 * 1 * 60 / 120 * 44100 = 44100 frames. The max keeps a pattern that counts no beats
  // from making the period zero.
  const double v = j.durationBeats.value_or(1);
  const auto period = static_cast<std::int64_t>(std::ceil(std::max(1, pattern.beatCount) * v * 60 / scratch::foldTempo(bpm) * r));
  double sum = 0;
  for (const ScratchBeat& b : j.beats) sum += b.outTo - b.outFrom;
  const auto total = static_cast<std::int64_t>(std::ceil(sum * r));
  const scratch::StereoBuffer source = tileSample(sample, total, period);
  scratch::ScratchOptions options;
  options.msPerUnit = j.msPerUnit;
  options.tempo = bpm;
  options.sampleRate = r;
  options.duration = std::max(sum, 1 / r);
  options.easing = j.easing;
  options.beatLength = j.durationBeats;
  options.placement = unit ? 0 : 1;
  options.holdPosition = !unit;
  options.profile = j.professional;
  // Points into source without owning it, so source has to live until renderScratch is done.
  const scratch::SourceView view{source.left.data(), source.right.data(), source.frames(),
                                 static_cast<double>(source.frames())};
  const scratch::StereoBuffer rendered = scratch::renderScratch(view, pattern, options);
  // The lead-in applies only when the pattern lasts over a frame longer than the passage: 2
  // pattern beats of 0.48 s are 0.96 s, more than a passage of 0.5 s but not than one of 1.44 s.
  const double leadIn = std::max(1.0, std::max(1, pattern.beatCount) * v) * beatLength > 1 / r + sum
                            ? scratch::patternLeadIn(pattern, options)
                            : 0.0;
  placeScratch(passage, rendered, j.beats, r, leadIn);
  return passage;
}

// Six seconds are ample, as clip beat 6 starts at 6 * 0.48 = 2.88 s. Channel 1 is left out so that
// a stem read from it misses.
MemoryInputs sourceInputs() {
  MemoryInputs inputs;
  inputs.planes[0] = signal(44100 * 6, 330);
  inputs.planes[2] = signal(44100 * 6, 110);
  return inputs;
}

TEST(ScratchJobRender, BeatsKeepTheirAudioAndTheScratchRunsThroughTheirParts) {
  MemoryInputs inputs = sourceInputs();
  const ScratchJob classic = job(3.25, 6.0);
  const std::optional<ScratchRender> render = renderScratchJob(classic, inputs);
  ASSERT_TRUE(render);
  EXPECT_EQ(render->firstFrame, 0);
  EXPECT_FALSE(render->plainFallback);
  const std::size_t frames = static_cast<std::size_t>(std::ceil(3 * 0.48 * 44100));
  ASSERT_EQ(render->left->size(), frames);
  // Before the passage starts inside its first beat, the beat's own audio.
  const std::size_t from = static_cast<std::size_t>(std::lround(0.12 * 44100));
  // The scratch starts a quarter into beat 3, at 0.25 * 0.48 = 0.12 s or frame 5292, while beat 3
  // itself starts at 3 * 0.48 = 1.44 s of the source.
  for (std::size_t i = 0; i < from; i += 97) {
    EXPECT_EQ((*render->left)[i], inputs.planes[0].left[static_cast<std::size_t>(std::floor(1.44 * 44100)) + i]) << i;
  }
  const scratch::StereoBuffer expected = expectedPassage(classic, inputs);
  EXPECT_EQ(*render->left, expected.left);
  EXPECT_EQ(*render->right, expected.right);
  // The equality above would also hold if neither side scratched, so this looks for at least one
  // frame that differs from the plain audio.
  bool scratched = false;
  for (std::size_t i = from; i < frames && !scratched; ++i) {
    scratched = (*render->left)[i] != inputs.planes[0].left[static_cast<std::size_t>(std::floor(1.44 * 44100)) + i];
  }
  EXPECT_TRUE(scratched);
}

TEST(ScratchJobRender, TheTempoBeatAndPlacementFollowTheDuration) {
  // Beats of 0.5 s, then 0.4 s after mix beat 13: the first beat sets the tempo of a job without
  // a duration, the last one that of a job lasting 2 beats per DNA beat (which ends on the passage).
  for (const auto& [profile, duration] : {std::pair{"professional", 0.0}, std::pair{"classic", 2.0},
                                          std::pair{"professional", 2.0}, std::pair{"classic", 1.0}}) {
    SCOPED_TRACE(std::string(profile) + ", duration " + std::to_string(duration));
    MemoryInputs inputs = sourceInputs();
    const ScratchJob timed = job(3.5, 6.0, profile, duration);
    ASSERT_TRUE(timed.planned);
    const std::optional<ScratchRender> render = renderScratchJob(timed, inputs);
    ASSERT_TRUE(render);
    const scratch::StereoBuffer expected = expectedPassage(timed, inputs);
    EXPECT_EQ(*render->left, expected.left);
    EXPECT_EQ(*render->right, expected.right);
  }
}

TEST(ScratchJobRender, SilentBeatsStemFallbacksAndFailures) {
  MemoryInputs inputs = sourceInputs();
  // All beats before the clip: only the scratch sounds.
  const ScratchJob silent = job(-3, -1, "professional");
  ASSERT_TRUE(silent.planned);
  ASSERT_TRUE(silent.beats[0].silent && silent.beats[1].silent);
  const std::optional<ScratchRender> scratchOnly = renderScratchJob(silent, inputs);
  ASSERT_TRUE(scratchOnly);
  double energy = 0;
  for (const float s : *scratchOnly->left) energy += static_cast<double>(s) * s;
  EXPECT_GT(energy, 1.0);

  // Stem blends: drums (held) and vocals (not held): the vocals miss, so each read falls back to
  // the plain source.
  const ScratchJob stems = job(3.25, 5, "classic", 0, {{1012, 0.8}, {1009, 0.5}});
  ASSERT_TRUE(stems.beatReads[0].stems);
  const std::optional<ScratchRender> fallback = renderScratchJob(stems, inputs);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->plainFallback);
  // Channel 2 is held and channel 1 is not; the one missing stem drops the whole blend. Frame 10
  // lies before the scratch's start at frame 5292, so it shows the beat's audio alone.
  EXPECT_EQ((*fallback->left)[10], inputs.planes[0].left[static_cast<std::size_t>(std::floor(1.44 * 44100)) + 10]);
  // Held stems mix with their gains instead.
  inputs.planes[1] = signal(44100 * 6, 550);
  const std::optional<ScratchRender> mixed = renderScratchJob(stems, inputs);
  ASSERT_TRUE(mixed);
  EXPECT_FALSE(mixed->plainFallback);
  const std::size_t at = static_cast<std::size_t>(std::floor(1.44 * 44100)) + 10;
  EXPECT_NEAR((*mixed->left)[10], 0.8 * inputs.planes[2].left[at] + 0.5 * inputs.planes[1].left[at], 1e-6);

  // No plain source: nothing renders; nor does an unplanned job.
  MemoryInputs none;
  EXPECT_FALSE(renderScratchJob(job(3, 5), none));
  EXPECT_FALSE(renderScratchJob(ScratchJob{}, inputs));
  // A bad pattern is the pattern's error; a passage beyond ten minutes is refused.
  ScratchJob bad = job(3, 5);
  bad.dna = "E A";
  EXPECT_THROW(renderScratchJob(bad, inputs), std::invalid_argument);
  ScratchJob endless = job(3, 5);
  endless.beats.back().outEnd = 700;
  EXPECT_THROW(renderScratchJob(endless, inputs), std::length_error);
}

TEST(ScratchJobRender, PlanesAreBookedUnderTheJobsOwner) {
  MemoryInputs inputs = sourceInputs();
  ScratchJob x = job(3, 5);
  x.sourceKey = "x";
  x.channel = -3;
  const std::optional<ScratchRender> render = renderScratchJob(x, inputs);
  ASSERT_TRUE(render);
  core::memory::ReportOptions options;
  // A high limit, so that the job's owner is not cut from the list when other owners book more.
  options.topOwners = 1000;
  std::int64_t booked = 0;
  for (const core::memory::OwnerBytes& owner : core::memory::report(options).owners) {
    if (owner.owner == "scratch:x/-3" && owner.category == core::memory::Category::scratch) booked += owner.bytes;
  }
  // The booking follows the planes' capacity, not their size, at 4 bytes a float.
  EXPECT_EQ(booked, static_cast<std::int64_t>(4 * (render->left->capacity() + render->right->capacity())));
}

TEST(ScratchJobRender, TilingAndPlacement) {
  scratch::StereoBuffer sample(3);
  sample.left = {1, 2, 3};
  sample.right = {-1, -2, -3};
  // A period longer than the sample leaves a gap of zeros, a shorter one cuts the sample, and 0
  // gives silence. A total no longer than the sample returns it as it is: tiling with period 1
  // would have given 1, 1, 1.
  EXPECT_EQ(tileSample(sample, 8, 4).left, (std::vector<float>{1, 2, 3, 0, 1, 2, 3, 0}));
  EXPECT_EQ(tileSample(sample, 8, 2).left, (std::vector<float>{1, 2, 1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(tileSample(sample, 8, 0).left, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tileSample(sample, 3, 1).left, sample.left);
  EXPECT_EQ(tileSample(scratch::StereoBuffer{}, 8, 2).frames(), 0);

  std::vector<ScratchBeat> beats(2);
  beats[0].outFrom = 0.5;
  beats[0].outTo = 1.0;
  beats[1].outFrom = 1.0;
  beats[1].outTo = 2.0;
  scratch::StereoBuffer scratch(20);
  for (std::size_t i = 0; i < 20; ++i) scratch.left[i] = static_cast<float>(i + 1);
  scratch::StereoBuffer passage(20);
  // At 10 frames a second the parts fill frames 5 to 9 and 10 to 19, and the scratch runs on
  // through both: passage frame 19 gets scratch frame 14, value 15.
  placeScratch(passage, scratch, beats, 10, 0);
  EXPECT_EQ(passage.left[4], 0);
  EXPECT_EQ(passage.left[5], 1);
  EXPECT_EQ(passage.left[19], 15);
  // A lead-in longer than the whole scratch leaves the beats' audio as it was.
  scratch::StereoBuffer untouched(20);
  placeScratch(untouched, scratch, beats, 10, 5);
  EXPECT_EQ(untouched.left, std::vector<float>(20, 0.0f));
  // Part of a lead-in skips the scratch's start.
  scratch::StereoBuffer late(20);
  // 0.8 s is 8 frames. They are left out, but the rest is not moved up: passage frame 13 gets
  // scratch frame 8, value 9, just as without a lead-in.
  placeScratch(late, scratch, beats, 10, 0.8);
  EXPECT_EQ(late.left[12], 0);
  EXPECT_EQ(late.left[13], 9);
  // A beat whose span starts beyond the passage copies nothing.
  beats[1].outFrom = 3.0;
  // The span now starts at frame 30 of a passage of 20 frames.
  beats[1].outTo = 4.0;
  scratch::StereoBuffer short_(20);
  placeScratch(short_, scratch, beats, 10, 0);
  EXPECT_EQ(short_.left[19], 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
