/*
 * Serves reads of a preview from a single cached block and replaces that block through the bridge
 * when the offset lies outside it. One mutex covers the whole read, including the waits for the
 * application, so concurrent readers queue.
 */
#include "engine/streaming/previews/preview_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessaro::audio_engine::streaming {
namespace {

constexpr std::int64_t kMinimumBlock = 524288;
constexpr int kAttempts = 5;
constexpr std::int64_t kNotYet = -2;

}  // namespace

PreviewBytes::PreviewBytes(std::shared_ptr<StreamBridge> bridge, std::int64_t previewId, std::int64_t size)
    : bridge_(std::move(bridge)), previewId_(previewId), size_(size) {}

std::int64_t PreviewBytes::copyCached(std::int64_t offset, void* buffer, std::int64_t length) const {
  const std::int64_t cacheEnd = cacheStart_ + static_cast<std::int64_t>(cache_.size());
  if (offset < cacheStart_ || offset >= cacheEnd) return -1;
  // A read across the block's end is cut short: with bytes 0 to 524287 cached, 4096 at offset
  // 524000 gives 288, and the rest takes another read.
  const std::int64_t count = std::min(length, cacheEnd - offset);
  std::memcpy(buffer, cache_.data() + (offset - cacheStart_), static_cast<std::size_t>(count));
  return count;
}

std::int64_t PreviewBytes::readAt(std::int64_t offset, void* buffer, std::int64_t length) {
  if (offset < 0 || length < 0) return -1;
  std::lock_guard lock(mutex_);
  if (offset >= size_ || length == 0) return 0;
  if (buffer == nullptr) return -1;
  if (const std::int64_t cached = copyCached(offset, buffer, length); cached >= 0) return cached;
  // Near the end the block shrinks to what is left: size 1000000 and offset 900000 give 100000.
  const std::int64_t block = std::min(size_ - offset, std::max(length, kMinimumBlock));
  std::vector<std::uint8_t> fetched(static_cast<std::size_t>(block));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::int64_t got = bridge_->previewRead(previewId_, offset, fetched.data(), block, nullptr);
    // Nothing delivered short of the size is bytes not there yet, never the preview's end.
    if (got == kNotYet || got == 0) continue;
    if (got < 0) return -1;
    fetched.resize(static_cast<std::size_t>(got));
    cacheStart_ = offset;
    cache_ = std::move(fetched);
    return copyCached(offset, buffer, length);
  }
  // Running out of attempts is a failure, as 0 would tell the decoder that the data ended.
  return -1;
}

}  // namespace tessaro::audio_engine::streaming
