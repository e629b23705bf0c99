#pragma once
// Decoded audio shared by the jobs and modules of the analysis program: planar 32-bit floats, each
// channel's frames contiguous, either owned or a view of samples held elsewhere. A buffer computes
// its mono mix at most once, and keeps objects derived from it (features several modules read) by
// text key, each computed once. Buffers are handed around as std::shared_ptr<const AudioBuffer>:
// the once-only parts may be filled through a const buffer from several threads.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::inference::audio {

class AudioBuffer {
 public:
  AudioBuffer();
  // Owned samples: one vector per channel, all of the same length.
  AudioBuffer(std::vector<std::vector<float>> channels, std::int32_t sampleRate);
  // A view of planar samples (channel after channel) that must outlive the buffer.
  static AudioBuffer view(const float* planar, std::int32_t frames, std::int32_t channels, std::int32_t sampleRate);

  AudioBuffer(AudioBuffer&&) noexcept;
  AudioBuffer& operator=(AudioBuffer&&) noexcept;
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;
  ~AudioBuffer();

  std::int32_t sampleRate = 0;

  bool isView() const noexcept { return viewData_ != nullptr; }
  std::int32_t frames() const noexcept;
  std::int32_t channels() const noexcept;
  std::span<const float> channel(std::int32_t index) const;

  // The samples themselves for one channel, else the mean of the channels per frame, computed on
  // first use (concurrent callers wait for it).
  std::span<const float> mono() const;
  // The once-only computation behind mono(); replaces any earlier mix.
  void computeMono() const;
  // Replaces the channels of an owned buffer by its mono mix; nothing for a view or one channel.
  // Only while no other thread reads the buffer.
  void collapseToMono();
  // frames / sampleRate; 0 when the rate is not positive.
  double durationSeconds() const noexcept;

  // The object derived under `key`, computed by `compute` on the first call (concurrent callers of
  // the same key wait for it); second: whether this call computed it.
  template <typename T, typename Compute>
  std::pair<std::shared_ptr<const T>, bool> derived(const std::string& key, Compute&& compute) const {
    bool computedHere = false;
    std::shared_ptr<const void> object = derivedSlot(key, [&]() -> std::shared_ptr<const void> {
      computedHere = true;
      return std::shared_ptr<const T>(compute());
    });
    return {std::static_pointer_cast<const T>(object), computedHere};
  }

 private:
  struct Mono;
  struct DerivedCache;

  std::shared_ptr<const void> derivedSlot(const std::string& key,
                                          const std::function<std::shared_ptr<const void>()>& compute) const;

  std::vector<std::vector<float>> owned_;
  const float* viewData_ = nullptr;
  std::int32_t viewFrames_ = 0;
  std::int32_t viewChannels_ = 0;
  std::unique_ptr<Mono> mono_;
  std::unique_ptr<DerivedCache> derived_;
};

}  // namespace tessaro::inference::audio
