#pragma once
// Plays one audio file for previewing, apart from the mix: a thread "tso.voice" decodes it at
// 44100 Hz stereo into a small ring of AudioBlocks, which the device output pulls while the session
// awaits the preview's anchor (its id x 2 + 1). Every request flushes the ring, so blocks of an
// earlier request are never heard after it. Aligned to a cache line: the device callback reads its ring.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "engine/engine/render/audio_block.h"
#include "engine/engine/render/block_ring.h"
#include "engine/engine/preview/preview_event.h"

namespace tessaro::audio_engine::codec {
class AudioStream;
}

namespace tessaro::audio_engine::engine {

class alignas(64) PreviewVoice {
 public:
  using Listener = std::function<void(const PreviewEvent&)>;

  static constexpr std::int32_t kFadeInFrames = 220;

  // A ring of max(blocks, 2) blocks (the session uses 6); the listener may be empty and is called
  // on the voice's thread.
  PreviewVoice(Listener listener, std::size_t blocks);
  ~PreviewVoice();
  PreviewVoice(const PreviewVoice&) = delete;
  PreviewVoice& operator=(const PreviewVoice&) = delete;

  // Stops what plays and opens the file; returns the load id that its event carries.
  std::uint64_t load(const std::string& path);
  // Plays the loaded file from max(startFrame, 0) up to endFrame; returns the preview id.
  std::uint64_t start(std::int64_t startFrame, std::int64_t endFrame);
  void pause();
  void unload();

  // The device output's read of the voice's ring.
  std::size_t pull(std::span<AudioBlock> blocks) noexcept { return ring_.read(blocks); }
  // True until the first block of the latest start is in the ring (or the start found nothing to
  // play): the device does not count empty pulls meanwhile.
  bool startPending() const noexcept { return pendingStart_.load() != 0; }

 private:
  struct Requests {
    std::uint64_t loadId = 0;
    std::string path;
    bool load = false;
    std::uint64_t startId = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool start = false;
    bool pause = false;
    bool unload = false;

    bool any() const { return load || start || pause || unload; }
  };

  void run();
  void serve(const Requests& taken);
  // One block into the ring; false when the ring had no room for it.
  bool fill();
  void report(std::int32_t kind, std::uint64_t id, std::string path, std::string message, double duration = 0.0,
              std::int64_t frames = 0, std::int32_t channels = 0);
  void clearPending(std::uint64_t id) noexcept;

  Listener listener_;
  BlockRing ring_;
  std::atomic<std::uint64_t> pendingStart_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::uint64_t loadCounter_ = 0;
  std::uint64_t startCounter_ = 0;
  Requests requests_;

  // The voice thread's own.
  std::unique_ptr<codec::AudioStream> stream_;
  std::int64_t streamPosition_ = 0;  // the stream's next output frame
  std::uint64_t loadedId_ = 0;
  bool active_ = false;
  bool reachedEnd_ = false;
  std::uint64_t currentId_ = 0;
  std::int64_t startFrame_ = 0;
  std::int64_t endFrame_ = 0;
  std::int64_t position_ = 0;
  std::uint64_t blocksProduced_ = 0;

  std::thread thread_;
};

}  // namespace tessaro::audio_engine::engine
