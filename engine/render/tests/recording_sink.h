#pragma once
// A cache sink for the feeds' tests: every operation goes through to a real stream cache, and every
// block put is kept by channel and start.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/memory/memory_report.h"
#include "engine/render/offline/stream_cache_sink.h"

namespace tessaro::audio_engine::render::testing {

// Writes through to a real stream cache and keeps every block that was put, by channel and start.
class RecordingSink final : public CacheSink {
 public:
  struct Block {
    SharedPlane left, right;
    std::shared_ptr<const synth::BlockFrames> frames;
  };

  explicit RecordingSink(synth::StreamCache& cache) : forward_(cache) {}

  void setSampleRate(const std::string& source, double rate) override {
    rates[source] = rate;
    forward_.setSampleRate(source, rate);
  }
  void setDuration(const std::string& source, std::int32_t channel, double seconds) override {
    durations[{source, channel}] = seconds;
    forward_.setDuration(source, channel, seconds);
  }
  void putCopy(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
               const float* left, const float* right) override {
    forward_.putCopy(source, channel, start, length, left, right);
  }
  void putShared(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                 SharedPlane left, SharedPlane right) override {
    blocks[{source, channel}][start] = {left, right, nullptr};
    forward_.putShared(source, channel, start, length, std::move(left), std::move(right));
  }
  void put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
           std::shared_ptr<const synth::BlockFrames> frames) override {
    blocks[{source, channel}][start] = {nullptr, nullptr, frames};
    forward_.put(source, channel, start, length, std::move(frames));
  }
  void resetChannel(const std::string& source, std::int32_t channel) override {
    ++resets[{source, channel}];
    forward_.resetChannel(source, channel);
  }
  void releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override {
    ++released[{source, channel}];
    forward_.releaseBlocks(source, channel, start);
  }
  void dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override {
    forward_.dropBlocks(source, channel, start);
  }
  void moveToBackup(const std::string& source, std::int32_t channel) override {
    ++backups;
    forward_.moveToBackup(source, channel);
  }

  using Channel = std::pair<std::string, std::int32_t>;
  std::map<Channel, std::map<std::int64_t, Block>> blocks;
  std::map<Channel, double> durations;
  std::map<std::string, double> rates;
  std::map<Channel, int> resets;
  std::map<Channel, int> released;
  int backups = 0;

 private:
  StreamCacheSink forward_;
};

// The bytes booked under an owner and category (the whole process's ledger).
inline std::int64_t bookedBytes(const std::string& owner, core::memory::Category category) {
  core::memory::ReportOptions options;
  options.topOwners = 100000;
  std::int64_t booked = 0;
  for (const core::memory::OwnerBytes& entry : core::memory::report(options).owners) {
    if (entry.owner == owner && entry.category == category) booked += entry.bytes;
  }
  return booked;
}

// The capacity in bytes of the planes of the blocks recorded on a channel.
inline std::int64_t heldBytes(const std::map<std::int64_t, RecordingSink::Block>& blocks) {
  std::int64_t bytes = 0;
  for (const auto& [start, block] : blocks) {
    if (block.left) bytes += static_cast<std::int64_t>(4 * (block.left->capacity() + block.right->capacity()));
  }
  return bytes;
}

// How the left planes of the blocks put differ from a stretch made another way (frame -> left
// sample): the first frame that is missing there or differs, or frames of it that no block holds;
// empty when they are the same.
inline std::string differenceFrom(const std::map<std::int64_t, RecordingSink::Block>& blocks,
                                  const std::map<std::int64_t, float>& expected) {
  std::int64_t covered = 0;
  for (const auto& [start, block] : blocks) {
    covered += static_cast<std::int64_t>(block.left->size());
    for (std::size_t f = 0; f < block.left->size(); ++f) {
      const std::int64_t frame = start + static_cast<std::int64_t>(f);
      const auto found = expected.find(frame);
      if (found == expected.end()) return "frame " + std::to_string(frame) + " is not in the other stretch";
      if ((*block.left)[f] != found->second) return "frame " + std::to_string(frame) + " differs";
    }
  }
  if (covered != static_cast<std::int64_t>(expected.size())) {
    return std::to_string(covered) + " frames put of " + std::to_string(expected.size());
  }
  return {};
}

}  // namespace tessaro::audio_engine::render::testing
