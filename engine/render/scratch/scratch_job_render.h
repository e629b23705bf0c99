#pragma once
// Rendering a planned scratch job: its beats' own audio, with the pattern rendered over a loop of
// the sample beat laid over the beats inside the passage, as shared planes booked under
// "scratch:<source key>/<channel>".
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cache/premix/premix_inputs.h"
#include "engine/render/scratch/scratch_job.h"
#include "engine/scratch/audio/stereo_buffer.h"

namespace tessaro::audio_engine::render {

struct ScratchRender {
  // Counted from the start of the passage's first beat; always 0.
  std::int64_t firstFrame = 0;
  std::shared_ptr<const std::vector<float>> left;
  std::shared_ptr<const std::vector<float>> right;
  // Some stem blend was not served and its plain source was read instead.
  bool plainFallback = false;
};

// The reads of one rendering, through the premix inputs.
class ScratchReader {
 public:
  ScratchReader(const ScratchJob& job, PremixInputs& inputs) : job_(job), inputs_(inputs) {}

  // A plain read, or the sum of its stems with their gain ramps; a stem that is not served makes
  // the read fall back to the plain source. None when the plain source is not served.
  std::optional<scratch::StereoBuffer> read(const ScratchRead& read);
  std::optional<scratch::StereoBuffer> readPlain(double startSeconds, double endSeconds);
  bool plainFallback() const { return plainFallback_; }

 private:
  const ScratchJob& job_;
  PremixInputs& inputs_;
  bool plainFallback_ = false;
};

// None for an unplanned job or a beat or sample read that is not served. Throws the pattern's
// std::invalid_argument and the renderer's std::length_error (a passage or a scratch beyond ten
// minutes).
std::optional<ScratchRender> renderScratchJob(const ScratchJob& job, PremixInputs& inputs);

// The largest outEnd over the beats (-infinity for none; NaN when one is NaN).
double passageSeconds(const std::vector<ScratchBeat>& beats);
// Copies of the sample every `period` frames up to `total`; the sample itself when it is empty or
// not shorter than total.
scratch::StereoBuffer tileSample(const scratch::StereoBuffer& sample, std::int64_t total, std::int64_t period);
// Lays the scratch continuously over the beats' parts inside the passage, from leadIn seconds of
// the scratch on.
void placeScratch(scratch::StereoBuffer& passage, const scratch::StereoBuffer& scratch, const std::vector<ScratchBeat>& beats,
                  double sampleRate, double leadIn);

}  // namespace tessaro::audio_engine::render
