/*
 * Maps millisecond records to sample positions and mixes stereo 16-bit PCM down to doubles.
 * makeMonoSource gathers the rate, block size and audio window into a MonoSource, which the other
 * functions only read. Positions count along the timeline in blocks of two seconds, and the record
 * functions work inside a block and restart their rounding there. readMono turns positions into
 * PCM indices with decodeOffset and writes silence outside the window.
 */
#include "rekordbox-addon/audio/waveforms/mono_source.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "rekordbox-addon/audio/waveforms/int16_lanes.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr double kInt16Scale = 3.051850947599719e-05;  // the double nearest 1 / 32767

// Samples per ten records.
std::int64_t tenRecordSamples(const MonoSource& source) noexcept { return source.sampleRate / 100; }

}  // namespace

std::int64_t blockStart(const MonoSource& source, std::int64_t block) noexcept { return source.blockSamples * block; }

std::int64_t blockLength(const MonoSource& source, std::int64_t block) noexcept {
  const std::int64_t start = blockStart(source, block);
  // A block wholly past samplesNeeded has length 0 instead of a negative one. With 100000
  // positions and blocks of 88200, block 1 holds 11800 and block 2 none.
  return std::max<std::int64_t>(0, std::min(source.samplesNeeded, start + source.blockSamples) - start);
}

RecordRange recordRange(const MonoSource& source, std::int64_t record) noexcept {
  const std::int64_t m = tenRecordSamples(source);
  const std::int64_t inBlock = record % kRecordsPerBlock;
  // Adding 9 before the division rounds edges up, so neighbouring records share an edge. At 44100
  // Hz m is 441: record 0 covers [0, 45), record 1 [45, 89). In a block cut short, end can fall to
  // or below begin, while nominalWidth stays that of the full record.
  const std::int64_t from = (inBlock * m + 9) / 10;
  const std::int64_t to = ((inBlock + 1) * m + 9) / 10;
  RecordRange range;
  range.begin = from;
  range.end = std::min(blockLength(source, record / kRecordsPerBlock), to);
  range.nominalWidth = to - from;
  return range;
}

std::int64_t recordEndPosition(const MonoSource& source, std::int64_t record) noexcept {
  const std::int64_t m = tenRecordSamples(source);
  const std::int64_t inBlock = record % kRecordsPerBlock;
  return blockStart(source, record / kRecordsPerBlock) + ((inBlock + 1) * m + 9) / 10;
}

MonoSource makeMonoSource(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int64_t msCount) {
  MonoSource source;
  source.msCount = msCount;
  source.sampleRate = pcm.sampleRate;
  source.filterRate = pcm.sampleRate;
  source.samplesNeeded = static_cast<std::int64_t>(std::ceil(pcm.sampleRate / 1000.0 * static_cast<double>(msCount))) + 1;
  source.blockSamples = 2 * std::int64_t{pcm.sampleRate};
  // Borrowed pointers: pcm must outlive the source and must not reallocate its samples.
  source.left = pcm.left.data();
  source.right = pcm.right.data();
  source.validBegin = timeline.audioBegin;
  source.validEnd = std::min(pcm.frames(), timeline.audioEnd);
  source.decodeOffset = timeline.decodeOffsetSamples;
  source.msUsable = msCount;
  // recordEndPosition reads sampleRate and blockSamples, so this runs after both are set. Records
  // are dropped from the end until one ends at or before lastPosition; none may remain.
  while (source.msUsable > 0 && recordEndPosition(source, source.msUsable - 1) > timeline.lastPosition) {
    --source.msUsable;
  }
  return source;
}

void readMono(const MonoSource& source, std::int64_t startPosition, std::int64_t count, double* out) noexcept {
  // Position startPosition + i reads PCM index shift + i; only [first, last) of them are audio.
  const std::int64_t shift = startPosition - source.decodeOffset;
  // The clamps keep 0 <= first <= last <= count, so a request wholly outside the window gives
  // zeros only. With decodeOffset 100, startPosition 0 and validBegin 0, shift is -100 and
  // out[100] takes PCM index 0.
  const std::int64_t first = std::clamp(std::max<std::int64_t>(source.validBegin, 0) - shift, std::int64_t{0}, count);
  const std::int64_t last = std::clamp(source.validEnd - shift, first, count);
  std::fill(out, out + first, 0.0);
  std::fill(out + last, out + count, 0.0);
  // Two samples at a time in SSE2 lanes, each computed as the scalar loop below computes it.
  const __m128d scale = _mm_set1_pd(kInt16Scale);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d nearness = _mm_set1_pd(0.001);
  const __m128d half = _mm_set1_pd(0.5);
  const auto load = [&](const std::int16_t* samples) noexcept {
    return _mm_mul_pd(_mm_cvtepi32_pd(int16PairLanes(samples)), scale);
  };
  std::int64_t i = first;
  for (; i + 2 <= last; i += 2) {
    const __m128d l = load(source.left + shift + i);
    const __m128d r = load(source.right + shift + i);
    const __m128d lm = _mm_and_pd(l, magnitude);
    const __m128d rm = _mm_and_pd(r, magnitude);
    // The limit 0.001 is just under 33 steps of 16-bit PCM. Left 1000 and right -990 would average
    // to 5; their levels lie only 10 apart, so left is taken alone.
    const __m128d near = _mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(lm, rm), magnitude), nearness);
    const __m128d leftLouder = _mm_cmpgt_pd(lm, rm);
    // On equal levels the comparison is false and the right channel is taken, as in the scalar
    // loop.
    const __m128d louder = _mm_or_pd(_mm_and_pd(leftLouder, l), _mm_andnot_pd(leftLouder, r));
    const __m128d mean = _mm_mul_pd(_mm_add_pd(l, r), half);
    _mm_storeu_pd(out + i, _mm_or_pd(_mm_and_pd(near, louder), _mm_andnot_pd(near, mean)));
  }
  for (; i < last; ++i) {
    const double l = source.left[shift + i] * kInt16Scale;
    const double r = source.right[shift + i] * kInt16Scale;
    // Channels of nearly equal level never cancel: the louder one stands for both.
    if (std::fabs(std::fabs(l) - std::fabs(r)) < 0.001) {
      out[i] = std::fabs(l) > std::fabs(r) ? l : r;
    } else {
      out[i] = (l + r) * 0.5;
    }
  }
}

}  // namespace tessaro::exporter::rekordbox
