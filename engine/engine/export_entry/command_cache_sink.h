#pragma once
// The cache sink of a feed that runs on the control thread while the render thread owns the stream
// cache: every operation becomes one render command, carrying copies or ownership of what it was
// given, and the render thread replays it on the current render's cache (a command that arrives
// while no render exists is dropped there). Frame blocks that read on demand are copied here, so
// that they never cross to the render thread. Not for concurrent use: the poster is the engine's
// render-command producer, which takes one producer at a time.
#include <functional>

#include "engine/engine/render/render_command.h"
#include "engine/synth/cache_sink.h"

namespace tessaro::audio_engine::engine {

class CommandCacheSink final : public render::CacheSink {
 public:
  // Posts one command into the render command ring (waiting while it is full).
  using Post = std::function<void(RenderCommand)>;

  explicit CommandCacheSink(Post post);

  void setSampleRate(const std::string& source, double rate) override;
  void setDuration(const std::string& source, std::int32_t channel, double seconds) override;
  void putCopy(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
               const float* left, const float* right) override;
  void putShared(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                 SharedPlane left, SharedPlane right) override;
  // Copied through putCopy: the planes hold `length` frames, those the block lacks silent.
  void put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
           std::shared_ptr<const synth::BlockFrames> frames) override;
  void resetChannel(const std::string& source, std::int32_t channel) override;
  void releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override;
  void dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override;
  void moveToBackup(const std::string& source, std::int32_t channel) override;

 private:
  Post post_;
};

}  // namespace tessaro::audio_engine::engine
