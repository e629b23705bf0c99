#pragma once
// The process-wide table of started encoders under their numeric ids. The table's lock is held only
// to look an encoder up, add or remove it; the operations themselves run under each encoder's own
// lock, so the JavaScript thread never waits for an encode and encoders run in parallel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "decode-addon/encoding/audio_encoder.h"

class EncoderRegistry {
 public:
  static EncoderRegistry& instance();

  // The next id; ids start at 1 and are never handed out twice in a process.
  std::uint32_t takeId() noexcept { return nextEncoderId_.fetch_add(1); }

  // Registers an encoder; an entry already under the id is replaced.
  void put(std::uint32_t id, std::shared_ptr<AudioEncoder> encoder);
  std::shared_ptr<AudioEncoder> find(std::uint32_t id);
  // Removes and returns the encoder; null when there is none.
  std::shared_ptr<AudioEncoder> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<AudioEncoder>> encoders_;
  std::atomic<std::uint32_t> nextEncoderId_{1};
};
