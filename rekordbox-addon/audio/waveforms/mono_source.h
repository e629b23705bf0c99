#pragma once
// The mono mix of stereo PCM as the colour and three-band sections read it, on the timeline's
// positions and within its audio window.
#include <cstdint>

#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/decoding/pcm_audio.h"

namespace tessaro::exporter::rekordbox {

inline constexpr std::int64_t kRecordsPerBlock = 2000;

struct MonoSource {
  std::int64_t msCount = 0;        // millisecond records of the track
  std::int64_t samplesNeeded = 0;  // timeline positions the filters run over
  std::int32_t sampleRate = 0;
  std::int64_t blockSamples = 0;  // positions of one block of 2000 records
  std::int64_t msUsable = 0;      // leading records that are computed; later ones stay zero
  std::int32_t filterRate = 0;    // selects the fixed filter table
  const std::int16_t* left = nullptr;
  const std::int16_t* right = nullptr;
  std::int64_t validBegin = 0;  // PCM indices [validBegin, validEnd) count as audio
  std::int64_t validEnd = 0;
  std::int64_t decodeOffset = 0;  // PCM index = position - decodeOffset
};

// The buffer indices [begin, end) of one record within its block, and its nominal width.
struct RecordRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t nominalWidth = 0;
};

// Record k of a source with these block facts (k counted within the track).
RecordRange recordRange(const MonoSource& source, std::int64_t record) noexcept;
// The timeline position at which record k ends, whether or not its block is cut short.
std::int64_t recordEndPosition(const MonoSource& source, std::int64_t record) noexcept;
// The positions [start, start + length) of block `block`.
std::int64_t blockStart(const MonoSource& source, std::int64_t block) noexcept;
std::int64_t blockLength(const MonoSource& source, std::int64_t block) noexcept;

// The PCM and timeline must have the same rate.
MonoSource makeMonoSource(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int64_t msCount);

// Fills `count` values of the mono mix from timeline position `startPosition` on.
void readMono(const MonoSource& source, std::int64_t startPosition, std::int64_t count, double* out) noexcept;

}  // namespace tessaro::exporter::rekordbox
