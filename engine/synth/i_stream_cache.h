#pragma once
// What the synth reads from the store of source audio, and the metadata it keeps per source.
// Channel n + k x 1000000 (k = 1 to 8) is the k-th backup of channel n, the newest first: a read
// the main channel cannot serve is served whole from the newest backup that holds it whole. Every
// splice whose note still sounds takes a level until that note ends: an echo's tail outlasts
// several splices a second apart.
#include <cstdint>
#include <string>

#include "engine/synth/stereo_span.h"

namespace tessaro::audio_engine::synth {

inline constexpr std::int32_t kBackupChannelOffset = 1000000;
inline constexpr std::int32_t kBackupLevels = 8;

class IStreamCache {
 public:
  virtual ~IStreamCache() = default;
  // Copies frames [offset, offset + length) of the source channel to target index
  // (frame - offset); true when the range is served (or runs to the source's known end).
  // Several reads may run at once; nothing else may overlap a read.
  virtual bool read(StereoSpan& target, const std::string& source, std::int32_t channel, std::int64_t offset,
                    std::int64_t length) const = 0;
  // Whether a read of that range would be served, without copying anything.
  virtual bool covers(const std::string& source, std::int32_t channel, std::int64_t offset,
                      std::int64_t length) const = 0;
  virtual std::uint64_t putCount() const = 0;
  // 44100 for a source the cache does not hold.
  virtual double sampleRate(const std::string& source) const = 0;
  virtual void setSampleRate(const std::string& source, double rate) = 0;
  // The source channel's length in seconds, which ends reads at the source's end.
  virtual void setDuration(const std::string& source, std::int32_t channel, double seconds) = 0;
  // -1 when unknown; stem channels 1 to 4 without their own fall back to channel 0's.
  virtual double duration(const std::string& source, std::int32_t channel) const = 0;
  // Adds a block holding its own copy of min(samples.frames, length) frames; always false.
  virtual bool putCopy(const StereoSpan& samples, const std::string& source, std::int32_t channel, std::int64_t start,
                       std::int64_t length, std::int32_t stampOffset) = 0;
};

}  // namespace tessaro::audio_engine::synth
