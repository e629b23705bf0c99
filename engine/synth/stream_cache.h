#pragma once
// The store from which the synth plays sources: stereo audio per source key and channel, held as
// blocks placed at frame positions. A block holds its own copy of the samples, a pair of shared
// sample buffers, or a frames source read on demand.
//
// No lock of its own: reads may run at the same time as other reads (they only store block stamps
// and count misses, atomically); every other call must not overlap any call, which the owner
// ensures.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/memory/memory_account.h"
#include "engine/synth/block_frames.h"
#include "engine/synth/discards.h"
#include "engine/synth/i_stream_cache.h"

namespace tessaro::audio_engine::synth {

class StreamCache final : public IStreamCache {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;
  // Receives the shared buffers of blocks that are released or destroyed.
  using Recycler = std::function<void(SharedPlane)>;

  StreamCache();
  ~StreamCache() override;
  StreamCache(const StreamCache&) = delete;
  StreamCache& operator=(const StreamCache&) = delete;

  bool read(StereoSpan& target, const std::string& source, std::int32_t channel, std::int64_t offset,
            std::int64_t length) const override;
  bool covers(const std::string& source, std::int32_t channel, std::int64_t offset, std::int64_t length) const override;
  std::uint64_t putCount() const override { return putCount_; }
  double sampleRate(const std::string& source) const override;
  void setSampleRate(const std::string& source, double rate) override;
  void setDuration(const std::string& source, std::int32_t channel, double seconds) override;
  double duration(const std::string& source, std::int32_t channel) const override;
  bool putCopy(const StereoSpan& samples, const std::string& source, std::int32_t channel, std::int64_t start,
               std::int64_t length, std::int32_t stampOffset) override;

  // Adds a block read on demand through the frames source; always false.
  bool put(std::shared_ptr<const BlockFrames> frames, const std::string& source, std::int32_t channel,
           std::int64_t start, std::int64_t length, std::int32_t stampOffset);
  // Adds a block over the shared planes, handed to the recycler when released; always false.
  bool putShared(SharedPlane left, SharedPlane right, const std::string& source, std::int32_t channel,
                 std::int64_t start, std::int64_t length, std::int32_t stampOffset);

  // Removes channel n and its backups with all their blocks; a backup channel alone.
  void resetChannel(const std::string& source, std::int32_t channel);
  // Gives up the data of every block of the channel that starts at start; the blocks stay, but
  // serve no reads any more.
  void releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start);
  // Gives up the data of those blocks and removes them.
  void dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start);
  // The channel's blocks become its newest backup, each backup the next older one, and the oldest
  // backup's blocks go; the channel stays, empty.
  void moveToBackup(const std::string& source, std::int32_t channel);
  // -1: removes every source; otherwise that channel (not its backup) of every source.
  void clearChannel(std::int32_t channel);

  void setRecycler(Recycler recycler) { recycler_ = std::move(recycler); }
  // Where the storage that the cache lets go of goes (the copies and records of blocks it gives up,
  // the lists and channels it outgrows or removes); empty: freed at once.
  void setDiscards(DiscardSink discards) { discards_ = std::move(discards); }

  // Read misses by channel: index = channel for 0 to 63, 63 above, 0 for negative channels.
  std::uint64_t missCount(std::int32_t index) const;
  static constexpr std::int32_t kMissCounters = 64;
  using MissCounts = std::array<std::uint64_t, kMissCounters>;
  // All counters at once, and back: a render that must not count (the lane primer's) restores them.
  MissCounts missCounts() const;
  void restoreMissCounts(const MissCounts& counts);

  // Backup channels' stamps sit this far below the clock, so main-channel blocks rank first.
  static constexpr std::int64_t kBackupStampLag = 126;
  // Records of dropped or replaced blocks kept for the next puts, so that a play's render thread,
  // which drops and puts blocks all the time, neither frees nor makes them; room made in advance.
  static constexpr std::size_t kSpareRecords = 1024;
  // Channels removed (with their emptied lists) kept for the channels made next, so that closing
  // and opening sources frees and makes none.
  // Room for 32 channels with all their backups.
  static constexpr std::size_t kSpareChannels = 32 * (1 + kBackupLevels);

 private:
  struct Block {
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::vector<float> left, right;
    SharedPlane sharedLeft, sharedRight;
    std::shared_ptr<const BlockFrames> frames;
    const Recycler* recycler = nullptr;
    const DiscardSink* discards = nullptr;
    mutable std::atomic<std::int64_t> stamp{0};
    core::memory::Account account;
    bool released = false;

    ~Block();
    void release() noexcept;
  };
  using Blocks = std::vector<std::unique_ptr<Block>>;
  // A channel's blocks in read order, and for each position the furthest end of the blocks up to
  // it: a read finds the first block that can hold its frame by bisection.
  struct Channel {
    Blocks blocks;
    std::vector<std::int64_t> reach;
    void index(const DiscardSink& discards);
    std::size_t firstReaching(std::int64_t frame) const;
  };

  using Channels = std::map<std::int32_t, Channel>;
  struct Source {
    double sampleRate = 44100.0;
    Channels channels;
    std::map<std::int32_t, double> durations;
  };

  enum class Pass { served, unserved, noChannel };

  Pass readPass(StereoSpan& target, const Source& source, std::int32_t channel, std::int64_t offset,
                std::int64_t length) const;
  bool coverPass(const Source& source, std::int32_t channel, std::int64_t offset, std::int64_t length) const;
  // The channel's duration, with stem channels 1 to 4 falling back to channel 0's; -1 when none.
  static double channelDuration(const Source& source, std::int32_t channel);
  // A record to fill: a spare one when there is one.
  std::unique_ptr<Block> record();
  // Releases the block and keeps its record while the spares have room.
  void retire(std::unique_ptr<Block> block) noexcept;
  void retire(Channel& channel) noexcept;
  // The source's channel, made from a spare channel when it is new and one is kept.
  Channel& channelOf(Source& source, std::int32_t channel);
  // Retires the channel's blocks and keeps it, emptied, while the spares have room.
  void removeChannel(Channels& channels, Channels::iterator channel) noexcept;
  void insert(std::unique_ptr<Block> block, const std::string& source, std::int32_t channel, std::int32_t stampOffset);
  void countMiss(const std::string& source, std::int32_t channel, std::int64_t offset, std::int64_t length) const;
  Source* find(const std::string& source);
  const Source* find(const std::string& source) const;

  mutable std::array<std::atomic<std::uint64_t>, kMissCounters> missCounts_{};
  Recycler recycler_;
  DiscardSink discards_;
  std::map<std::string, Source, std::less<>> sources_;
  Blocks spare_;
  std::vector<Channels::node_type> spareChannels_;
  const std::int64_t clock_ = 0;
  std::uint64_t putCount_ = 0;
};

}  // namespace tessaro::audio_engine::synth
