#pragma once
// The receiver through which renderers hand blocks to a stream cache without knowing whether the
// cache is local or the operations are recorded and applied to a cache later. Shared pointers are
// moved in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/synth/block_frames.h"
#include "engine/synth/discards.h"

namespace tessaro::audio_engine::render {

class CacheSink {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;

  virtual ~CacheSink() = default;
  // Frames per second of every channel of the source: the rate its audio was decoded at, which the
  // cache's readers turn source seconds into frames with. A source the cache was never told about
  // counts as 44100 Hz.
  virtual void setSampleRate(const std::string& source, double rate) = 0;
  virtual void setDuration(const std::string& source, std::int32_t channel, double seconds) = 0;
  // The planes need to live only during the call: the cache keeps a copy.
  virtual void putCopy(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                       const float* left, const float* right) = 0;
  virtual void putShared(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                         SharedPlane left, SharedPlane right) = 0;
  virtual void put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                   std::shared_ptr<const synth::BlockFrames> frames) = 0;
  virtual void resetChannel(const std::string& source, std::int32_t channel) = 0;
  virtual void releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) = 0;
  virtual void dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) = 0;
  virtual void moveToBackup(const std::string& source, std::int32_t channel) = 0;
  // Where the cache behind the sink puts what it lets go of (the planes of blocks it releases, the
  // records and lists it gives up), so that the thread that calls the sink frees none of it. The
  // cache keeps what it is given as long as it lives, so what it is given must keep alive what it
  // calls (a feed's discards do). Does nothing unless the sink reaches a cache.
  virtual void setDiscards(const synth::DiscardSink& /*discards*/) {}
};

}  // namespace tessaro::audio_engine::render
