#pragma once
// Up to `capacity` open decoders of PCM sources parked for reuse, so that the audio cache does not
// reopen and reprobe a file for every chunk.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "engine/codec/decoding/audio_packet_decoder.h"
#include "engine/core/memory/memory_account.h"

namespace tessaro::audio_engine::codec {

class DecoderPool {
 public:
  explicit DecoderPool(std::uint64_t capacity);
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // The decoder parked most recently for this source and rate; null when none is. A held source
  // takes only decoders of its own held file, a path only those opened by the path.
  std::unique_ptr<AudioPacketDecoder> take(const SourceFile& source, int outputRate);
  // Parks the decoder; the one parked longest ago goes when the pool is full.
  void put(const SourceFile& source, int outputRate, std::unique_ptr<AudioPacketDecoder> decoder);
  // Opens a decoder and parks it when it is PCM at its own rate; the codec's sample rate.
  std::int32_t warm(const SourceFile& source, int outputRate);

  // Bytes booked in the memory totals per parked decoder.
  static constexpr std::uint64_t kBytesPerDecoder = 153600;

 private:
  struct Parked {
    std::string path;
    std::shared_ptr<const media::HeldFile> held;
    int outputRate = 0;
    std::unique_ptr<AudioPacketDecoder> decoder;
  };

  void rebook();

  const std::uint64_t capacity_;
  std::mutex mutex_;
  std::list<Parked> parked_;  // most recently parked first
  std::uint64_t count_ = 0;
  core::memory::Account account_;
};

}  // namespace tessaro::audio_engine::codec
