/*
 * Picks the rate for the waveforms, builds timelines that follow the PCM and converts timelines
 * between rates. A conversion rounds the length up and then places the end positions relative to
 * the new length, so that rounding cannot push them past the end.
 */
#include "rekordbox-addon/audio/decoding/analysis_timeline.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <stdexcept>

namespace tessaro::exporter::rekordbox {

bool rekordboxRateSupported(std::int64_t rate) noexcept { return rate >= 8000 && rate <= 200000 && rate % 50 == 0; }

std::int32_t analysisRate(std::int64_t rate) {
  if (rate < 4000 || rate > 768000) {
    throw std::invalid_argument("cannot analyse audio at " + std::to_string(rate) + " Hz");
  }
  if (rate == 44100 || rate == 48000) return static_cast<std::int32_t>(rate);
  // For example 32000 and 96000 are multiples of 8000 and give 48000, while 22050 and 88200 give
  // 44100.
  return rate % 8000 == 0 ? 48000 : 44100;
}

AnalysisTimeline plainTimeline(std::int64_t length, std::int32_t rate, std::int64_t tail) {
  AnalysisTimeline timeline;
  timeline.sampleRate = rate;
  timeline.lengthSamples = std::max<std::int64_t>(0, length);
  // A tail longer than the PCM leaves an empty audio range, not a negative end.
  timeline.audioEnd = std::max<std::int64_t>(0, timeline.lengthSamples - tail);
  timeline.lastPosition = timeline.audioEnd;
  return timeline;
}

AnalysisTimeline timelineAtRate(const AnalysisTimeline& timeline, std::int32_t rate) {
  const std::int32_t from = timeline.sampleRate;
  if (rate == from) return timeline;
  // Rounding up keeps a last partial sample: 1000 samples at 48000 Hz are 918.75 at 44100 Hz and
  // become 919.
  const std::int64_t length = av_rescale_rnd(timeline.lengthSamples, rate, from, AV_ROUND_UP);
  const auto nearest = [&](std::int64_t value) { return av_rescale_rnd(value, rate, from, AV_ROUND_NEAR_INF); };

  AnalysisTimeline moved;
  if (timeline.frameMapped) {
    moved = timeline;
    moved.sampleRate = rate;
    moved.lengthSamples = length;
    moved.decodeOffsetSamples = nearest(timeline.decodeOffsetSamples);
    moved.audioBegin = nearest(timeline.audioBegin);
    moved.samplesPerFrame = static_cast<std::int32_t>(nearest(timeline.samplesPerFrame));
    moved.leadSamples = static_cast<std::int32_t>(nearest(timeline.leadSamples));
  } else {
    // The tail is handed on as a sample count and is not rescaled: one sample left out stays one
    // sample.
    moved = plainTimeline(length, rate, timeline.lengthSamples - timeline.audioEnd);
    moved.warnings = timeline.warnings;
  }
  // Keeps the distance to the end: position 999 of 1000 becomes 918 of 919.
  moved.lastPosition = std::max<std::int64_t>(0, timeline.lastPosition - timeline.lengthSamples + length);
  if (timeline.frameMapped) {
    // Subtracting the offset turns a timeline position into a PCM index.
    moved.audioEnd = std::max(moved.audioBegin, moved.lastPosition - moved.decodeOffsetSamples);
  }
  if (!rekordboxRateSupported(from)) {
    moved.warnings.push_back(
        {"SAMPLE_RATE_UNSUPPORTED", "rekordbox's sample-rate converter takes 8 to 200 kHz in steps of 50 Hz only, not " +
                                        std::to_string(from) + " Hz; the waveforms come from FFmpeg's resampler instead"});
  }
  return moved;
}

}  // namespace tessaro::exporter::rekordbox
