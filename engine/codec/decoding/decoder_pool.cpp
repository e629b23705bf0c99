/*
 * Keeps idle decoders in parked_, newest in front, and moves ownership both ways: take removes the
 * decoder it returns, so no two callers share one, and put hands it back. mutex_ guards the list,
 * count_ and account_, which change together.
 */
#include "engine/codec/decoding/decoder_pool.h"

#include <utility>

namespace tessaro::audio_engine::codec {

DecoderPool::DecoderPool(std::uint64_t capacity)
    : capacity_(capacity), account_(core::memory::Category::liveCache, core::memory::Kind::heap, 0) {}

DecoderPool::~DecoderPool() = default;

// Call with mutex_ held; three parked decoders book 460800 bytes.
void DecoderPool::rebook() { account_.resize(count_ * kBytesPerDecoder); }

std::unique_ptr<AudioPacketDecoder> DecoderPool::take(const SourceFile& source, int outputRate) {
  std::lock_guard lock(mutex_);
  for (auto entry = parked_.begin(); entry != parked_.end(); ++entry) {
    if (entry->outputRate == outputRate && entry->path == source.path && entry->held == source.held) {
      std::unique_ptr<AudioPacketDecoder> decoder = std::move(entry->decoder);
      parked_.erase(entry);
      --count_;
      rebook();
      return decoder;
    }
  }
  return nullptr;
}

void DecoderPool::put(const SourceFile& source, int outputRate, std::unique_ptr<AudioPacketDecoder> decoder) {
  std::list<Parked> evicted;
  {
    std::lock_guard lock(mutex_);
    parked_.push_front(Parked{source.path, source.held, outputRate, std::move(decoder)});
    ++count_;
    // With capacity 0 the decoder just parked is also the last one and leaves at once.
    if (count_ > capacity_) {
      evicted.splice(evicted.begin(), parked_, std::prev(parked_.end()));
      --count_;
    }
    rebook();
  }
  // The evicted decoder closes its input outside the lock.
}

std::int32_t DecoderPool::warm(const SourceFile& source, int outputRate) {
  auto decoder = std::make_unique<AudioPacketDecoder>(source, outputRate, 1);
  const AVCodecContext* codec = decoder->codecContext();
  const std::int32_t rate = codec != nullptr ? codec->sample_rate : 0;
  // A decoder that does not qualify is closed on return, yet the caller still learns its rate, or
  // 0 without a codec context.
  if (codec != nullptr && rate == outputRate && decoder->isPcm()) {
    decoder->rewind();
    put(source, outputRate, std::move(decoder));
  }
  return rate;
}

}  // namespace tessaro::audio_engine::codec
