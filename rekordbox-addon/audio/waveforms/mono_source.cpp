#include "rekordbox-addon/audio/waveforms/mono_source.h"

#include <algorithm>
#include <cmath>

namespace tessaro::exporter::rekordbox {
namespace {

constexpr double kInt16Scale = 3.051850947599719e-05;  // the double nearest 1 / 32767

// Samples per ten records.
std::int64_t tenRecordSamples(const MonoSource& source) noexcept { return source.sampleRate / 100; }

}  // namespace

std::int64_t blockStart(const MonoSource& source, std::int64_t block) noexcept { return source.blockSamples * block; }

std::int64_t blockLength(const MonoSource& source, std::int64_t block) noexcept {
  const std::int64_t start = blockStart(source, block);
  return std::max<std::int64_t>(0, std::min(source.samplesNeeded, start + source.blockSamples) - start);
}

RecordRange recordRange(const MonoSource& source, std::int64_t record) noexcept {
  const std::int64_t m = tenRecordSamples(source);
  const std::int64_t inBlock = record % kRecordsPerBlock;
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
  source.left = pcm.left.data();
  source.right = pcm.right.data();
  source.validBegin = timeline.audioBegin;
  source.validEnd = std::min(pcm.frames(), timeline.audioEnd);
  source.decodeOffset = timeline.decodeOffsetSamples;
  source.msUsable = msCount;
  while (source.msUsable > 0 && recordEndPosition(source, source.msUsable - 1) > timeline.lastPosition) {
    --source.msUsable;
  }
  return source;
}

void readMono(const MonoSource& source, std::int64_t startPosition, std::int64_t count, double* out) noexcept {
  const std::int64_t begin = std::max<std::int64_t>(source.validBegin, 0);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t n = startPosition + i - source.decodeOffset;
    if (n < begin || n >= source.validEnd) {
      out[i] = 0;
      continue;
    }
    const double l = source.left[n] * kInt16Scale;
    const double r = source.right[n] * kInt16Scale;
    // Channels of nearly equal level never cancel: the louder one stands for both.
    if (std::fabs(std::fabs(l) - std::fabs(r)) < 0.001) {
      out[i] = std::fabs(l) > std::fabs(r) ? l : r;
    } else {
      out[i] = (l + r) * 0.5;
    }
  }
}

}  // namespace tessaro::exporter::rekordbox
