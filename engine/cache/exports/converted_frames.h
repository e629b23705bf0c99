#pragma once
// A PCM source at another rate than the export's, read as an in-place source at the export's own
// rate is: block by block as a stream cache reads it, converted a window at a time and holding
// only the last few windows, whatever the source's length. A thread of its own converts the
// window after the one read last while the render uses that one, and any window a reader waits
// for first. A window that cannot be read reads as silence, and the export's first such failure
// is recorded.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/exports/in_place_reads.h"
#include "engine/codec/pcm/converted_pcm.h"
#include "engine/synth/block_frames.h"

namespace tessaro::audio_engine::render::detail {

class ConvertedFrames final : public synth::BlockFrames {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;
  // Wraps a converted plane as the source's decoded planes are held (and booked).
  using Hold = std::function<SharedPlane(std::vector<float>)>;

  ConvertedFrames(std::unique_ptr<codec::ConvertedPcm> pcm, std::string name, Hold hold,
                  std::shared_ptr<InPlaceReads> statistics);
  // Stops its thread, which finishes the window it converts.
  ~ConvertedFrames() override;
  ConvertedFrames(const ConvertedFrames&) = delete;
  ConvertedFrames& operator=(const ConvertedFrames&) = delete;

  std::int64_t frames() const override { return frames_; }
  // Frames outside the conversion are not written. Waits while a window it needs is converted.
  void read(std::int64_t first, std::int64_t count, float* left, float* right) const override;
  // Samples converted so far that were not finite numbers (they read as 0).
  std::uint64_t nonFiniteSamples() const { return nonFinite_.load(); }
  // Bytes of the windows' planes held now.
  std::int64_t heldBytes() const;

  static constexpr std::int64_t kWindowFrames = 65536;
  // Lanes reading the source at different places each keep theirs, and one is converted ahead.
  static constexpr std::size_t kKeptWindows = 6;

 private:
  struct Window {
    std::int64_t first = 0;
    SharedPlane left, right;
  };

  // The held window from `first`, made the most recently used; null when not held. Under the mutex.
  const Window* held(std::int64_t first) const;
  Window convert(std::int64_t first) const;
  void work();

  const std::int64_t frames_;
  const std::string name_;
  const Hold hold_;
  const std::shared_ptr<InPlaceReads> statistics_;
  const std::unique_ptr<codec::ConvertedPcm> pcm_;  // used by the thread alone
  mutable std::atomic<std::uint64_t> nonFinite_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::deque<Window> windows_;     // the most recently used first
  mutable std::deque<std::int64_t> wanted_;  // windows that readers wait for, in the order asked
  mutable std::int64_t ahead_ = -1;          // the window after the one read last, while not held
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::render::detail
