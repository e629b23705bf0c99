/*
 * Moves blocks through a circular array with two atomic indices: the producer stores the write
 * index, the consumer the read index. A flush does not touch the read index; it leaves a target
 * and a request that the consumer's next read acts on.
 */
#include "engine/engine/render/block_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro::audio_engine::engine {

BlockRing::BlockRing(std::size_t slotCount)
    : slotCount_(std::max<std::size_t>(slotCount, 2)), blocks_(std::make_unique<AudioBlock[]>(slotCount_)) {
  for (std::size_t i = 0; i < slotCount_; ++i) blocks_[i].meta.masterLatency = -1.0;
}

std::size_t BlockRing::queued() const noexcept {
  const std::uint64_t write = write_.load(std::memory_order_acquire);
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  // Adding the slot count first keeps the unsigned difference from wrapping: with 7 slots, write 1
  // and read 5 give 3.
  return static_cast<std::size_t>((slotCount_ + write - read) % slotCount_);
}

void BlockRing::commit() noexcept {
  const std::uint64_t write = write_.load(std::memory_order_relaxed);
  write_.store((write + 1) % slotCount_, std::memory_order_release);
}

void BlockRing::flush(bool crossfade) noexcept {
  flushTarget_.store(write_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  crossfade_.store(crossfade ? 1 : 0, std::memory_order_relaxed);
  // Stored last with release, so a consumer that sees the request also sees its target and
  // crossfade flag.
  flushRequest_.store(1, std::memory_order_release);
}

std::size_t BlockRing::read(std::span<AudioBlock> blocks, bool* flushed) noexcept {
  std::uint64_t read = read_.load(std::memory_order_relaxed);
  const bool flush = flushRequest_.exchange(0, std::memory_order_acq_rel) != 0;
  if (flushed != nullptr) *flushed = flush;
  if (flush) {
    std::uint64_t target = flushTarget_.load(std::memory_order_relaxed);
    // A read that ran between the producer's two stores may have passed the target already; the
    // ring never goes back to blocks it delivered.
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    // Compares distances ahead of the read index: with 7 slots, read 4, write 5 and target 3, the
    // target lies 6 ahead against 1, so it is already passed.
    if ((slotCount_ + target - read) % slotCount_ > (slotCount_ + write - read) % slotCount_) target = read;
    if (crossfade_.load(std::memory_order_relaxed) != 0 && read != target) {
      // Copied out because the producer may reuse the slot once the read index moves on.
      std::copy_n(blocks_[read].samples, kFadeFrames * 2, fade_);
      fadeArmed_ = true;
    }
    read = target;
  }
  const std::uint64_t write = write_.load(std::memory_order_acquire);
  std::size_t copied = 0;
  while (copied < blocks.size() && read != write) {
    blocks[copied++] = blocks_[read];
    read = (read + 1) % slotCount_;
  }
  // With no new block yet, the fade stays armed for a later read.
  if (copied > 0 && fadeArmed_) {
    float* samples = blocks[0].samples;
    for (std::int32_t j = 0; j < kFadeFrames; ++j) {
      const double angle = (j + 0.5) / kFadeFrames * (std::numbers::pi / 2);
      const double out = std::cos(angle);
      const double in = std::sin(angle);
      for (int channel = 0; channel < 2; ++channel) {
        const std::size_t at = static_cast<std::size_t>(2 * j + channel);
        samples[at] = static_cast<float>(out * fade_[at] + in * samples[at]);
      }
    }
    fadeArmed_ = false;
  }
  // Stored after the copying, since it hands the slots back to the producer.
  read_.store(read, std::memory_order_release);
  return copied;
}

}  // namespace tessaro::audio_engine::engine
