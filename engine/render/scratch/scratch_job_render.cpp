/*
 * Renders a job in two layers. The beats' own audio is read into a passage buffer, then the sample
 * beat is looped, run through the pattern renderer and copied over the parts of the beats that lie
 * inside the passage. ScratchReader serves both kinds of read and remembers whether a stem blend
 * had to give way to the plain source. Positions are worked out as doubles with JavaScript-style
 * rounding and turned into frame indexes only at the copy.
 */
#include "engine/render/scratch/scratch_job_render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/core/memory/memory_account.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/rendering/render_limits.h"
#include "engine/scratch/rendering/scratch_renderer.h"
#include "engine/scratch/motion/scratch_timing.h"
#include "engine/scratch/audio/stem_levels.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace tessaro::audio_engine::render {
namespace {

// Reads and passages are bounded like renders: ten minutes at the job's rate.
std::int64_t readFrames(std::int64_t frames, double rate) {
  return scratch::boundedFrames(static_cast<double>(std::max<std::int64_t>(frames, 0)), rate);
}

// A frame index from a rounded double; none when it is not a number or out of range.
std::optional<std::int64_t> frameIndex(double value) { return core::checkedCast<std::int64_t>(value); }

}  // namespace

// Stem 0 stands for the plain source. The buffer is sized before the read, since the inputs write
// straight into its planes.
std::optional<scratch::StereoBuffer> ScratchReader::readPlain(double startSeconds, double endSeconds) {
  const auto [first, count] = scratch::frameRange(startSeconds, endSeconds, job_.sampleRate);
  scratch::StereoBuffer planes(readFrames(count, job_.sampleRate));
  if (!inputs_.read(job_.sourceKey, 0, first, planes.frames(), planes.left.data(), planes.right.data(),
                    static_cast<std::uint64_t>(planes.frames()))) {
    return std::nullopt;
  }
  return planes;
}

std::optional<scratch::StereoBuffer> ScratchReader::read(const ScratchRead& read) {
  // An unset list and an empty one differ: unset reads the plain source, while an empty list runs
  // the loop below zero times and adds nothing.
  if (!read.stems) return readPlain(read.startSeconds, read.endSeconds);
  const auto [first, count] = scratch::frameRange(read.startSeconds, read.endSeconds, job_.sampleRate);
  const std::int64_t frames = readFrames(count, job_.sampleRate);
  scratch::StereoBuffer sum(frames);
  scratch::StereoBuffer stem(frames);
  for (const StemGain& gain : *read.stems) {
    // The inputs leave frames they do not deliver as they were.
    std::fill(stem.left.begin(), stem.left.end(), 0.0f);
    std::fill(stem.right.begin(), stem.right.end(), 0.0f);
    if (!inputs_.read(job_.sourceKey, gain.stem, first, frames, stem.left.data(), stem.right.data(),
                      static_cast<std::uint64_t>(frames))) {
      // The sum so far is dropped, so stems already added do not sound on top of the plain source.
      // The flag stays set for the rest of the job, even if later reads find their stems.
      plainFallback_ = true;
      return readPlain(read.startSeconds, read.endSeconds);
    }
    sum.addRamped(stem.left.data(), stem.right.data(), frames, gain.gainStart, gain.gainEnd);
  }
  return sum;
}

double passageSeconds(const std::vector<ScratchBeat>& beats) {
  double longest = -std::numeric_limits<double>::infinity();
  // jsmath::max passes a NaN on, where std::max could lose it depending on the order of its
  // arguments.
  for (const ScratchBeat& beat : beats) longest = jsmath::max(longest, beat.outEnd);
  return longest;
}

// Copies start one period apart, whatever the sample's length. With 100 frames, a period of 120
// and a total of 250 they start at 0, 120 and 240, the last cut to 10 frames, and frames 100 to
// 119 stay unwritten. A period of 60 cuts each copy to 60 frames.
scratch::StereoBuffer tileSample(const scratch::StereoBuffer& sample, std::int64_t total, std::int64_t period) {
  const std::int64_t length = sample.frames();
  if (!(length > 0 && total > length)) return sample;
  scratch::StereoBuffer tiled(total);
  for (std::int64_t t = 0; t < total; t += period) {
    const std::int64_t n = std::min({length, period, total - t});
    if (n > 0) {
      std::copy_n(sample.left.begin(), n, tiled.left.begin() + t);
      std::copy_n(sample.right.begin(), n, tiled.right.begin() + t);
    }
    // A period of 0 would never advance t, and the loop would not end.
    if (period <= 0) break;
  }
  return tiled;
}

// e and f bound the beat's share of the scratch, h and m its place in the passage. At rate 100,
// beats inside from 0.2 to 0.5 and from 0.5 to 1.0 take scratch frames 0 to 30 and 30 to 80, and
// go to passage frames 20 and 50. Rounding the running time, not each length, makes one beat's f
// the next one's e, so no frame is lost or doubled between them.
void placeScratch(scratch::StereoBuffer& passage, const scratch::StereoBuffer& scratch,
                  const std::vector<ScratchBeat>& beats, double rate, double leadIn) {
  const double skip = jsmath::max(0, jsmath::round(rate * leadIn));
  double time = 0;
  for (const ScratchBeat& beat : beats) {
    double e = jsmath::round(time * rate);
    time += beat.outTo - beat.outFrom;
    const double f = jsmath::round(time * rate);
    double h = jsmath::max(0, jsmath::round(rate * beat.outFrom));
    // The lead-in is cut from both sides alike, so the rest keeps its timing. With a skip of 10 in
    // the example above, the first beat copies scratch frames 10 to 30 to passage frame 30, and
    // passage frames 20 to 30 keep the beat's own audio.
    if (skip > e) {
      const double l = jsmath::min(skip, f);
      h += l - e;
      e = l;
    }
    const double m = jsmath::max(h, jsmath::round(rate * beat.outTo));
    const double count = jsmath::min(jsmath::min(f - e, m - h), jsmath::min(static_cast<double>(scratch.frames()) - e,
                                                                             static_cast<double>(passage.frames()) - h));
    // Written as a negation so that a NaN count is skipped too.
    if (!(count > 0)) continue;
    const std::optional<std::int64_t> from = frameIndex(e), to = frameIndex(h), n = frameIndex(count);
    if (!from || !to || !n || *from < 0 || *to < 0) continue;
    std::copy_n(scratch.left.begin() + *from, *n, passage.left.begin() + *to);
    std::copy_n(scratch.right.begin() + *from, *n, passage.right.begin() + *to);
  }
}

std::optional<ScratchRender> renderScratchJob(const ScratchJob& job, PremixInputs& inputs) {
  if (!job.planned) return std::nullopt;
  const double rate = job.sampleRate;
  ScratchReader reader(job, inputs);

  const auto [passageFirst, passageCount] = scratch::frameRange(0, passageSeconds(job.beats), rate);
  (void)passageFirst;
  scratch::StereoBuffer passage(readFrames(passageCount, rate));
  for (std::size_t i = 0; i < job.beats.size() && i < job.beatReads.size(); ++i) {
    const ScratchBeat& beat = job.beats[i];
    if (beat.silent) continue;
    const std::optional<scratch::StereoBuffer> audio = reader.read(job.beatReads[i]);
    // One beat that is not served gives up the whole job, not just that beat.
    if (!audio) return std::nullopt;
    const auto [offset, beatFrames] = scratch::frameRange(beat.outStart, beat.outEnd, rate);
    // Rounding can make the audio and the beat differ in length, so the copy takes the shortest of
    // both and the room left in the passage.
    const std::int64_t n = std::min({audio->frames(), beatFrames, passage.frames() - offset});
    if (n > 0) {
      std::copy_n(audio->left.begin(), n, passage.left.begin() + offset);
      std::copy_n(audio->right.begin(), n, passage.right.begin() + offset);
    }
  }
  const std::optional<scratch::StereoBuffer> sample = reader.read(job.sample);
  if (!sample) return std::nullopt;

  const ScratchBeat* tempoBeat = nullptr;
  if (!job.beats.empty()) tempoBeat = scratch::isUnitFactor(job.durationBeats) ? &job.beats.front() : &job.beats.back();
  const double beatLength = tempoBeat != nullptr ? tempoBeat->outEnd - tempoBeat->outStart : 0.0;
  // Half a second per beat gives 120. Without a usable mix beat, the length of the sample beat
  // sets the tempo.
  const double bpm = job.tempoFromMix && beatLength > 0 ? 60 / beatLength : 60 / job.sampleBeatSeconds;
  // The folded tempo only sets the loop period below; the renderer gets bpm as it is.
  const double folded = scratch::foldTempo(bpm);
  const std::optional<int> profile = job.professional;

  // These options lay the pattern out, with a letter step and tempo adapted to the profile. The
  // second set, for the renderer, takes the job's msPerUnit and bpm unchanged.
  scratch::ScratchOptions layout;
  layout.msPerUnit = scratch::letterStepFor(profile, job.msPerUnit);
  layout.tempo = scratch::patternTempo(profile, bpm);
  layout.sampleRate = rate;
  layout.easing = job.easing;
  layout.beatLength = job.durationBeats;
  const scratch::Pattern pattern = scratch::buildPattern(job.dna, layout);

  const double perDnaBeat = job.durationBeats.value_or(1.0);
  const double dnaBeats = jsmath::max(1, pattern.beatCount);
  // One pass of the pattern in frames: 2 DNA beats at factor 1, a folded tempo of 120 and 44100 Hz
  // give 44100.
  const double periodFrames = std::ceil(dnaBeats * perDnaBeat * 60 / folded * rate);
  // The same sum that placeScratch runs through as its time, so the scratch is asked for as long
  // as the parts it has to cover.
  double inside = 0;
  for (const ScratchBeat& beat : job.beats) inside += beat.outTo - beat.outFrom;
  const std::int64_t total = scratch::boundedFrames(std::ceil(inside * rate), rate);
  const std::int64_t period = core::checkedCast<std::int64_t>(periodFrames).value_or(0);
  const scratch::StereoBuffer source = tileSample(*sample, total, period);

  scratch::ScratchOptions options;
  options.msPerUnit = job.msPerUnit;
  options.tempo = bpm;
  options.sampleRate = rate;
  // At least one frame, even when no beat has a part inside.
  options.duration = jsmath::max(inside, 1 / rate);
  options.easing = job.easing;
  options.beatLength = job.durationBeats;
  // True for factors below 1 as well, such as 0.5.
  const bool longer = job.durationBeats && std::isfinite(*job.durationBeats) && *job.durationBeats > 0 &&
                      *job.durationBeats != 1;
  options.placement = longer ? 1 : 0;
  options.holdPosition = longer;
  options.profile = profile;
  // Holds bare pointers into source, which must stay alive and unchanged until renderScratch
  // returns.
  const scratch::SourceView view{source.left.data(), source.right.data(),
                                 static_cast<std::int64_t>(std::min(source.left.size(), source.right.size())),
                                 static_cast<double>(source.left.size())};
  const scratch::StereoBuffer rendered = scratch::renderScratch(view, pattern, options);
  // A lead-in applies only when the pattern outlasts the inside time by more than a frame: 2 beats
  // of 0.5 s against 0.75 s inside do, against 1 s they do not.
  const double leadIn = scratch::atLeastOne(dnaBeats * perDnaBeat) * beatLength > 1 / rate + inside
                            ? scratch::patternLeadIn(pattern, options)
                            : 0.0;
  placeScratch(passage, rendered, job.beats, rate, leadIn);

  const std::uint32_t owner = core::memory::ownerId("scratch:" + job.sourceKey + "/" + std::to_string(job.channel));
  ScratchRender result;
  result.left = core::memory::share(std::move(passage.left), core::memory::Category::scratch, owner);
  result.right = core::memory::share(std::move(passage.right), core::memory::Category::scratch, owner);
  result.plainFallback = reader.plainFallback();
  return result;
}

}  // namespace tessaro::audio_engine::render
