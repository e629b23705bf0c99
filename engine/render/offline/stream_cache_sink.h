#pragma once
// The offline feed's cache sink: every operation goes straight to one stream cache, with stamp
// offset 0.
#include "engine/synth/cache_sink.h"
#include "engine/synth/stream_cache.h"

namespace tessaro::audio_engine::render {

class StreamCacheSink final : public CacheSink {
 public:
  explicit StreamCacheSink(synth::StreamCache& cache) : cache_(cache) {}

  void setSampleRate(const std::string& source, double rate) override;
  void setDuration(const std::string& source, std::int32_t channel, double seconds) override;
  void putCopy(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
               const float* left, const float* right) override;
  void putShared(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                 SharedPlane left, SharedPlane right) override;
  void put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
           std::shared_ptr<const synth::BlockFrames> frames) override;
  void resetChannel(const std::string& source, std::int32_t channel) override;
  void releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override;
  void dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override;
  void moveToBackup(const std::string& source, std::int32_t channel) override;
  // The cache's discards, and a recycler that hands the planes of released blocks to them.
  void setDiscards(const synth::DiscardSink& discards) override;

 private:
  synth::StreamCache& cache_;
};

}  // namespace tessaro::audio_engine::render
