/*
 * Holds planar float audio, in vectors it owns or behind a pointer to outside samples, and shares
 * results computed from it. The accessors hide which storage is in use, so the mono mix is
 * computed the same way for both. That mix and the keyed objects sit behind once flags, which lets
 * const readers on several threads fill them.
 */
#include "analysis/audio/audio_buffer.h"

#include <stdexcept>

namespace tessaro::inference::audio {

// A once flag cannot be moved, so it lives on the heap and the buffer moves only the pointer.
struct AudioBuffer::Mono {
  std::once_flag once;
  std::vector<float> samples;
};

struct AudioBuffer::DerivedCache {
  struct Slot {
    std::once_flag once;
    std::shared_ptr<const void> object;
  };
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Slot>> slots;
};

AudioBuffer::AudioBuffer() : mono_(std::make_unique<Mono>()), derived_(std::make_unique<DerivedCache>()) {}

AudioBuffer::AudioBuffer(std::vector<std::vector<float>> channels, std::int32_t rate) : AudioBuffer() {
  // With no channels the loop body never runs, so front() is not called on an empty list.
  for (const std::vector<float>& channel : channels) {
    if (channel.size() != channels.front().size()) throw std::invalid_argument("AudioBuffer: channels differ in length");
  }
  owned_ = std::move(channels);
  sampleRate = rate;
}

AudioBuffer AudioBuffer::view(const float* planar, std::int32_t frames, std::int32_t channels, std::int32_t rate) {
  AudioBuffer buffer;
  buffer.viewData_ = planar;
  buffer.viewFrames_ = frames;
  buffer.viewChannels_ = channels;
  buffer.sampleRate = rate;
  return buffer;
}

AudioBuffer::AudioBuffer(AudioBuffer&&) noexcept = default;
AudioBuffer& AudioBuffer::operator=(AudioBuffer&&) noexcept = default;
AudioBuffer::~AudioBuffer() = default;

std::int32_t AudioBuffer::frames() const noexcept {
  if (isView()) return viewFrames_;
  return owned_.empty() ? 0 : static_cast<std::int32_t>(owned_.front().size());
}

std::int32_t AudioBuffer::channels() const noexcept {
  return isView() ? viewChannels_ : static_cast<std::int32_t>(owned_.size());
}

std::span<const float> AudioBuffer::channel(std::int32_t index) const {
  if (index < 0 || index >= channels()) throw std::out_of_range("AudioBuffer: no such channel");
  if (isView()) {
    // Channel c starts c * frames floats in: with 1000 frames, channel 1 begins at float 1000.
    // Widening first keeps the product out of 32-bit arithmetic.
    return {viewData_ + static_cast<std::size_t>(index) * static_cast<std::size_t>(viewFrames_),
            static_cast<std::size_t>(viewFrames_)};
  }
  return owned_[static_cast<std::size_t>(index)];
}

std::span<const float> AudioBuffer::mono() const {
  if (channels() == 1) return channel(0);
  std::call_once(mono_->once, [this] { computeMono(); });
  return mono_->samples;
}

void AudioBuffer::computeMono() const {
  const std::int32_t count = channels();
  const auto length = static_cast<std::size_t>(frames());
  std::vector<float> mix(count > 0 ? length : 0, 0.0f);
  for (std::int32_t c = 0; c < count; ++c) {
    const std::span<const float> samples = channel(c);
    for (std::size_t i = 0; i < length; ++i) mix[i] += samples[i];
  }
  if (count > 0) {
    const float divisor = static_cast<float>(count);
    for (float& sample : mix) sample /= divisor;
  }
  mono_->samples = std::move(mix);
}

void AudioBuffer::collapseToMono() {
  if (isView() || channels() <= 1) return;
  // Goes through mono() so that a mix already computed is reused.
  mono();
  std::vector<float> mix = std::move(mono_->samples);
  owned_.clear();
  owned_.push_back(std::move(mix));
  // The old flag is spent and its samples are moved out, so a fresh pair replaces them.
  mono_ = std::make_unique<Mono>();
}

double AudioBuffer::durationSeconds() const noexcept {
  return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0.0;
}

std::shared_ptr<const void> AudioBuffer::derivedSlot(const std::string& key,
                                                     const std::function<std::shared_ptr<const void>()>& compute) const {
  std::shared_ptr<DerivedCache::Slot> slot;
  {
    // The lock covers only the lookup, so a slow computation does not hold up other keys.
    std::lock_guard lock(derived_->mutex);
    std::shared_ptr<DerivedCache::Slot>& entry = derived_->slots[key];
    if (!entry) entry = std::make_shared<DerivedCache::Slot>();
    slot = entry;
  }
  // If compute throws, the flag stays unset and the next caller for this key tries again.
  std::call_once(slot->once, [&] { slot->object = compute(); });
  return slot->object;
}

}  // namespace tessaro::inference::audio
