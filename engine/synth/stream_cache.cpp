/*
 * Stores audio as placed blocks per source and channel, and answers reads by walking a channel's
 * blocks from the first that can hold the wanted frame. The put calls fill a record and hand it to
 * insert, which keeps the channel in read order and rebuilds its reach list; read and covers
 * bisect that list. Reads refresh block stamps, which are part of the order, so insert checks the
 * order before relying on it. Blocks leaving a channel are mostly retired: their data goes to the
 * recycler or the discards, and the empty record waits for a later put.
 */
#include "engine/synth/stream_cache.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/core/trace/json_members.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::synth {
namespace {

bool isStemChannel(std::int32_t channel) { return channel >= 1 && channel <= 4; }

// A main channel has backups; a backup has none of its own.
bool hasBackup(std::int32_t channel) { return channel < kBackupChannelOffset; }

// The channel's backup at the level (1: the newest).
std::int32_t backupOf(std::int32_t channel, std::int32_t level) { return channel + level * kBackupChannelOffset; }

// Whether a read that got as far as frame `reached` has run to the source's end.
bool pastTheEnd(double duration, double rate, std::int64_t reached) {
  // An unknown duration (-1) never counts as the end. One frame of slack is allowed for a product
  // that is not whole: 2 s at 44100 gives 88200, so reaching frame 88199 is enough.
  return duration >= 0 && static_cast<double>(reached) >= duration * rate - 1;
}

}  // namespace

// A retired record was released before, so for it this does nothing.
StreamCache::Block::~Block() { release(); }

// Must run after every change to the list of blocks, since firstReaching trusts reach to match it
// entry by entry. Blocks of 0 to 100, 10 to 20 and 50 to 200 give 100, 100, 200: the running
// maximum never falls, which is what makes bisection possible although the ends themselves are not
// sorted.
void StreamCache::Channel::index(const DiscardSink& discards) {
  growKeeping(reach, blocks.size(), discards);
  reach.resize(blocks.size());
  std::int64_t furthest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    furthest = std::max(furthest, blocks[i]->start + blocks[i]->length);
    reach[i] = furthest;
  }
}

// With reach 100, 100, 200, frame 99 gives block 0 and frame 100 gives block 2, as an end is
// exclusive. When no block reaches the frame, the result is the number of blocks and the callers'
// loops do not run.
std::size_t StreamCache::Channel::firstReaching(std::int64_t frame) const {
  // Every block before it ends at or before the frame, so the walk from the first block would
  // pass them by.
  return static_cast<std::size_t>(std::upper_bound(reach.begin(), reach.end(), frame) - reach.begin());
}

// Runs at most once per filling, whether called by retire, releaseBlocks or the destructor. It
// leaves start and length alone, so a block that stays in its channel keeps its place in the
// order.
void StreamCache::Block::release() noexcept {
  if (released) return;
  released = true;
  account.release();
  // The copies go now (to the discards when the cache has a sink), and a kept record holds none.
  if (discards != nullptr && *discards) {
    if (left.capacity() != 0) discard(*discards, std::move(left));
    if (right.capacity() != 0) discard(*discards, std::move(right));
  }
  // Assigning an empty vector gives the capacity back too, which clear() would not do; without a
  // sink this is where the copies are freed.
  left = std::vector<float>();
  right = std::vector<float>();
  if (recycler != nullptr && *recycler) {
    try {
      // Only a block from putShared has a recycler pointer. An exception must not get out of here,
      // because the function is noexcept and the program would end.
      if (sharedLeft) (*recycler)(std::move(sharedLeft));
      if (sharedRight) (*recycler)(std::move(sharedRight));
    } catch (...) {
      // A recycler that fails only loses the chance to reuse the buffers.
    }
  }
  sharedLeft.reset();
  sharedRight.reset();
  if (frames && discards != nullptr) discard(*discards, std::move(frames));
  frames.reset();
}

// With the room reserved here and the size checks before each push_back, the spare lists never
// reallocate, so the noexcept functions that fill them cannot fail for lack of memory.
StreamCache::StreamCache() {
  spare_.reserve(kSpareRecords);
  spareChannels_.reserve(kSpareChannels);
}

// Blocks point at the recycler_ and discards_ members, so they are destroyed while both still
// exist.
StreamCache::~StreamCache() { sources_.clear(); }

std::unique_ptr<StreamCache::Block> StreamCache::record() {
  if (spare_.empty()) return std::make_unique<Block>();
  std::unique_ptr<Block> block = std::move(spare_.back());
  spare_.pop_back();
  // A retired record has let go of its data; only what marks it so is undone.
  block->released = false;
  // The record may have served another kind of put before. insert sets the discards again, and
  // putShared alone sets the recycler.
  block->recycler = nullptr;
  block->discards = nullptr;
  return block;
}

// Takes ownership; null is accepted. The data is given up first, so a spare record never keeps
// samples alive.
void StreamCache::retire(std::unique_ptr<Block> block) noexcept {
  if (!block) return;
  block->release();
  if (spare_.size() < kSpareRecords) {
    spare_.push_back(std::move(block));
  } else {
    discard(discards_, std::move(block));
  }
}

// Leaves reach as it was, so the caller has to call index or clear reach before the channel is
// read again.
void StreamCache::retire(Channel& channel) noexcept {
  for (auto& block : channel.blocks) retire(std::move(block));
  channel.blocks.clear();
}

// The reference stays valid while other channels are added or removed, because the channels are
// map nodes. moveToBackup relies on this.
StreamCache::Channel& StreamCache::channelOf(Source& source, std::int32_t channel) {
  const auto found = source.channels.find(channel);
  if (found != source.channels.end()) return found->second;
  if (spareChannels_.empty()) return source.channels[channel];
  Channels::node_type node = std::move(spareChannels_.back());
  spareChannels_.pop_back();
  // A node taken out of a map may change its key. The insertion cannot meet a duplicate, since the
  // lookup above found no such channel.
  node.key() = channel;
  return source.channels.insert(std::move(node)).position->second;
}

void StreamCache::removeChannel(Channels& channels, Channels::iterator channel) noexcept {
  retire(channel->second);
  // Extracting the node instead of erasing it keeps the channel's two vectors with their capacity
  // for channelOf. The iterator passed in must not be used for this map afterwards.
  Channels::node_type node = channels.extract(channel);
  node.mapped().reach.clear();
  if (spareChannels_.size() < kSpareChannels) {
    spareChannels_.push_back(std::move(node));
  } else {
    discard(discards_, std::move(node));
  }
}

// Never creates a source, unlike the sources_[source] used by the setters and insert.
StreamCache::Source* StreamCache::find(const std::string& source) {
  const auto found = sources_.find(source);
  return found == sources_.end() ? nullptr : &found->second;
}

const StreamCache::Source* StreamCache::find(const std::string& source) const {
  const auto found = sources_.find(source);
  return found == sources_.end() ? nullptr : &found->second;
}

double StreamCache::channelDuration(const Source& source, std::int32_t channel) {
  auto lookup = [&](std::int32_t c) {
    const auto found = source.durations.find(c);
    return found == source.durations.end() ? -1.0 : found->second;
  };
  const double own = lookup(channel);
  // Only a stem without a duration of its own looks at channel 0; a stored value of -1 counts as
  // none.
  if (own == -1.0 && isStemChannel(channel)) return lookup(0);
  return own;
}

// Fills the target from one channel only. The variable d counts the frames dealt with so far, so
// offset + d is the next source frame. For offset 90 and length 100 with blocks 0 to 100 and 100
// to 300, the first gives 10 frames, the second 90, and the pass is served.
StreamCache::Pass StreamCache::readPass(StereoSpan& target, const Source& source, std::int32_t channel,
                                        std::int64_t offset, std::int64_t length) const {
  const auto found = source.channels.find(channel);
  if (found == source.channels.end()) return Pass::noChannel;
  const auto frames = static_cast<std::int64_t>(target.frames);
  std::int64_t d = 0;
  // Frames before 0 are silence. With offset -100 and length 512, d starts at 100 and the blocks
  // are searched from frame 0; a range that ends before frame 0 needs no block.
  if (offset < 0) {
    std::fill_n(target.left, target.frames, 0.0f);
    std::fill_n(target.right, target.frames, 0.0f);
    if (offset + length < 0) return Pass::served;
    d = -offset;
  }
  if (d >= length) return Pass::served;
  const Blocks& blocks = found->second.blocks;
  // Of several blocks holding a position, the first in read order wins: the earliest start, and
  // for equal starts the higher stamp. A gap before the next block ends the walk.
  for (std::size_t i = found->second.firstReaching(offset + d); i < blocks.size(); ++i) {
    const auto& block = blocks[i];
    const std::int64_t position = offset + d;
    // Blocks are in start order: none from here on holds the position.
    if (block->start > position) break;
    // A released block has given its data up: it serves nothing, so the read goes on to what
    // else holds the frames, or misses.
    if (block->released) continue;
    if (position >= block->start + block->length) continue;
    // The stamp is mutable and atomic because reads run side by side. Storing it can break the
    // channel's order by stamp, which insert repairs.
    if (channel < kBackupChannelOffset) block->stamp.store(clock_, std::memory_order_relaxed);
    const std::int64_t index = position - block->start;
    // Never beyond the requested range: callers' planes past `length` are theirs.
    const std::int64_t n = std::min(length - d, block->length - index);
    if (block->frames) {
      // Bounded by the wanted run, by what the frames source has left and by the room in the
      // target.
      const std::int64_t g = std::min({n, block->frames->frames() - index, frames - d});
      if (g > 0) block->frames->read(index, g, target.left + d, target.right + d);
    } else {
      const std::vector<float>& left = block->sharedLeft ? *block->sharedLeft : block->left;
      const std::vector<float>& right = block->sharedRight ? *block->sharedRight : block->right;
      // Each plane is bounded by its own size, since the left and right buffers may differ in
      // length.
      auto copy = [&](const std::vector<float>& from, float* to) {
        const std::int64_t count =
            std::min({n, frames - d, static_cast<std::int64_t>(from.size()) - index});
        if (count > 0) std::copy_n(from.data() + index, count, to + d);
      };
      copy(left, target.left);
      copy(right, target.right);
    }
    d += n;
    if (d >= length) return Pass::served;
  }
  // A walk that stopped short still succeeds if it got to the end of the source. Nothing is
  // written for the frames after that point.
  if (pastTheEnd(channelDuration(source, channel), source.sampleRate, offset + d)) return Pass::served;
  return Pass::unserved;
}

bool StreamCache::read(StereoSpan& target, const std::string& source, std::int32_t channel, std::int64_t offset,
                       std::int64_t length) const {
  if (const Source* entry = find(source)) {
    const Pass main = readPass(target, *entry, channel, offset, length);
    if (main == Pass::served) return true;
    // A channel that does not exist skips its backups; one that is empty, as moveToBackup leaves
    // it, does not. Each level must serve the whole range alone: its pass starts again at offset
    // and writes over what an earlier pass left. After a miss the target may therefore hold part
    // of the range.
    if (main == Pass::unserved && hasBackup(channel)) {
      for (std::int32_t level = 1; level <= kBackupLevels; ++level) {
        if (readPass(target, *entry, backupOf(channel, level), offset, length) == Pass::served) return true;
      }
    }
  }
  countMiss(source, channel, offset, length);
  return false;
}

void StreamCache::countMiss(const std::string& source, std::int32_t channel, std::int64_t offset,
                            std::int64_t length) const {
  // Channel -3 counts at index 0 and channel 70 at index 63.
  const std::int32_t index = channel < 0 ? 0 : std::min(channel, kMissCounters - 1);
  missCounts_[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
  // The strings are built only while a trace is recorded, so an ordinary miss costs one atomic
  // addition.
  if (core::trace::recording()) {
    std::string args;
    core::appendJsonString(args, "track", source);
    core::appendJsonInteger(args, "channel", channel);
    core::appendJsonInteger(args, "offset", offset);
    core::appendJsonInteger(args, "length", length);
    core::trace::instant("read miss", std::move(args));
  }
}

// Each counter is loaded by itself, so reads running meanwhile may show in some counters and not
// in others.
StreamCache::MissCounts StreamCache::missCounts() const {
  MissCounts counts{};
  for (std::size_t index = 0; index < counts.size(); ++index) {
    counts[index] = missCounts_[index].load(std::memory_order_relaxed);
  }
  return counts;
}

void StreamCache::restoreMissCounts(const MissCounts& counts) {
  for (std::size_t index = 0; index < counts.size(); ++index) {
    missCounts_[index].store(counts[index], std::memory_order_relaxed);
  }
}

std::uint64_t StreamCache::missCount(std::int32_t index) const {
  if (index < 0 || index >= kMissCounters) return 0;
  return missCounts_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

// The same walk as readPass without copying, which also refreshes the stamps of the blocks it
// uses, even if the pass fails later.
bool StreamCache::coverPass(const Source& source, std::int32_t channel, std::int64_t offset,
                            std::int64_t length) const {
  std::int64_t position = std::max<std::int64_t>(offset, 0);
  std::int64_t remaining = length;
  if (position + remaining < 0) return true;
  const auto found = source.channels.find(channel);
  if (found == source.channels.end()) return false;
  const Blocks& blocks = found->second.blocks;
  for (std::size_t i = found->second.firstReaching(position); i < blocks.size(); ++i) {
    const auto& block = blocks[i];
    if (block->start > position) break;
    if (block->released) continue;
    if (position >= block->start + block->length) continue;
    block->stamp.exchange(clock_, std::memory_order_relaxed);
    // The block is counted to its end, so remaining may fall below zero. At position 90 with 100
    // frames left, a block ending at 100 leaves 90 to find from frame 100.
    remaining -= block->start + block->length - position;
    if (remaining <= 0) return true;
    position = block->start + block->length;
  }
  return pastTheEnd(channelDuration(source, channel), source.sampleRate, position);
}

bool StreamCache::covers(const std::string& source, std::int32_t channel, std::int64_t offset,
                         std::int64_t length) const {
  const Source* entry = find(source);
  if (entry == nullptr) return false;
  if (coverPass(*entry, channel, offset, length)) return true;
  if (!hasBackup(channel)) return false;
  for (std::int32_t level = 1; level <= kBackupLevels; ++level) {
    if (coverPass(*entry, backupOf(channel, level), offset, length)) return true;
  }
  return false;
}

double StreamCache::sampleRate(const std::string& source) const {
  const Source* entry = find(source);
  return entry == nullptr ? 44100.0 : entry->sampleRate;
}

// Creates the source when it is new, so rate and durations can be set before the first block
// arrives.
void StreamCache::setSampleRate(const std::string& source, double rate) { sources_[source].sampleRate = rate; }

void StreamCache::setDuration(const std::string& source, std::int32_t channel, double seconds) {
  sources_[source].durations[channel] = seconds;
}

double StreamCache::duration(const std::string& source, std::int32_t channel) const {
  const Source* entry = find(source);
  return entry == nullptr ? -1.0 : channelDuration(*entry, channel);
}

void StreamCache::insert(std::unique_ptr<Block> block, const std::string& source, std::int32_t channel,
                         std::int32_t stampOffset) {
  // A backup's stamp ignores stampOffset: with clock_ at 0 it is -126, while a main block with
  // offset 5 gets 5.
  block->stamp.store(channel >= kBackupChannelOffset ? clock_ - kBackupStampLag : clock_ + stampOffset,
                     std::memory_order_relaxed);
  block->discards = &discards_;
  Channel& entry = channelOf(sources_[source], channel);
  Blocks& blocks = entry.blocks;
  // Asked for before the iterators below are taken, as growth of the vector would invalidate them.
  growKeeping(blocks, blocks.size() + 1, discards_);
  // Read order: start ascending, then stamp descending; of equal ones the most recent put first.
  auto before = [](const std::unique_ptr<Block>& a, const std::unique_ptr<Block>& b) {
    if (a->start != b->start) return a->start < b->start;
    return a->stamp.load(std::memory_order_relaxed) > b->stamp.load(std::memory_order_relaxed);
  };
  const std::int64_t start = block->start;
  // Bisection by start alone is valid even when stamps have moved, because a block's start does
  // not change while it is in the list.
  const auto groupBegin = std::lower_bound(blocks.begin(), blocks.end(), start,
                                           [](const std::unique_ptr<Block>& a, std::int64_t s) { return a->start < s; });
  const auto groupEnd = std::upper_bound(groupBegin, blocks.end(), start,
                                         [](std::int64_t s, const std::unique_ptr<Block>& a) { return s < a->start; });
  // The same start and length mean a replacement, also of a released block. A second block at 0
  // with length 100 takes the first one's place, while one with length 200 is kept beside it.
  const auto same = std::find_if(groupBegin, groupEnd, [&](const std::unique_ptr<Block>& existing) {
    return existing->length == block->length;
  });
  // Reads can move stamps, so the order is checked before a block is placed by bisection; where
  // it no longer holds, the whole channel is sorted again.
  if (same != groupEnd) {
    retire(std::exchange(*same, std::move(block)));
    // The new stamp may differ from the old one, so the slot taken over may be the wrong place
    // within its group.
    if (!std::is_sorted(blocks.begin(), blocks.end(), before)) std::stable_sort(blocks.begin(), blocks.end(), before);
  } else if (std::is_sorted(blocks.begin(), blocks.end(), before)) {
    // The lower bound puts the new block ahead of equal ones, so the latest put is read first.
    const auto at = std::lower_bound(blocks.begin(), blocks.end(), block, before);
    blocks.insert(at, std::move(block));
  } else {
    // Reads can cause this: stamps 5 and 3 at one start become 0 and 3 once the first block is
    // read. Inserting at the front before a stable sort keeps the new block ahead of its equals.
    blocks.insert(blocks.begin(), std::move(block));
    std::stable_sort(blocks.begin(), blocks.end(), before);
  }
  entry.index(discards_);
}

bool StreamCache::putCopy(const StereoSpan& samples, const std::string& source, std::int32_t channel,
                          std::int64_t start, std::int64_t length, std::int32_t stampOffset) {
  ++putCount_;
  std::unique_ptr<Block> block = record();
  block->start = start;
  block->length = length;
  // Copies no more than both the samples and length allow, and nothing for a negative length. The
  // block keeps the length it was given: 512 samples with length 400 copy 400 and account for 3200
  // bytes with 4-byte floats.
  const std::int64_t copied = std::max<std::int64_t>(0, std::min(static_cast<std::int64_t>(samples.frames), length));
  const auto count = static_cast<std::size_t>(copied);
  block->left.assign(samples.left, samples.left + count);
  block->right.assign(samples.right, samples.right + count);
  block->account = core::memory::Account(core::memory::Category::streamCache, core::memory::Kind::heap,
                                         2 * count * sizeof(float));
  insert(std::move(block), source, channel, stampOffset);
  return false;
}

bool StreamCache::put(std::shared_ptr<const BlockFrames> frames, const std::string& source, std::int32_t channel,
                      std::int64_t start, std::int64_t length, std::int32_t stampOffset) {
  ++putCount_;
  std::unique_ptr<Block> block = record();
  block->start = start;
  block->length = length;
  // The block shares ownership of the frames source and calls it during reads, possibly from
  // several at once.
  block->frames = std::move(frames);
  insert(std::move(block), source, channel, stampOffset);
  return false;
}

bool StreamCache::putShared(SharedPlane left, SharedPlane right, const std::string& source, std::int32_t channel,
                            std::int64_t start, std::int64_t length, std::int32_t stampOffset) {
  ++putCount_;
  std::unique_ptr<Block> block = record();
  block->start = start;
  block->length = length;
  block->sharedLeft = std::move(left);
  block->sharedRight = std::move(right);
  // Points at the member, so a recycler set later also applies to blocks already stored.
  block->recycler = &recycler_;
  insert(std::move(block), source, channel, stampOffset);
  return false;
}

// The source itself stays, with its rate and durations.
void StreamCache::resetChannel(const std::string& source, std::int32_t channel) {
  Source* entry = find(source);
  if (entry == nullptr) return;
  const auto remove = [&](std::int32_t number) {
    const auto found = entry->channels.find(number);
    if (found != entry->channels.end()) removeChannel(entry->channels, found);
  };
  remove(channel);
  if (!hasBackup(channel)) return;
  for (std::int32_t level = 1; level <= kBackupLevels; ++level) remove(backupOf(channel, level));
}

void StreamCache::releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) {
  Source* entry = find(source);
  if (entry == nullptr) return;
  const auto found = entry->channels.find(channel);
  if (found == entry->channels.end()) return;
  // Several blocks may share a start with different lengths, and all of them are released. The
  // list and the starts and ends do not change, so reach still holds.
  for (auto& block : found->second.blocks) {
    if (block->start == start) block->release();
  }
}

void StreamCache::dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) {
  Source* entry = find(source);
  if (entry == nullptr) return;
  const auto found = entry->channels.find(channel);
  if (found == entry->channels.end()) return;
  Blocks& blocks = found->second.blocks;
  for (auto& block : blocks) {
    // Moving out leaves null entries, which must be erased before index, since that dereferences
    // every block.
    if (block->start == start) retire(std::move(block));
  }
  std::erase_if(blocks, [](const std::unique_ptr<Block>& block) { return !block; });
  found->second.index(discards_);
}

// Works even if the channel itself is missing: its backups still age. With two levels, level 2 is
// retired, level 1 moves to level 2 and the channel to level 1. A second call with no put between
// leaves level 1 empty.
void StreamCache::moveToBackup(const std::string& source, std::int32_t channel) {
  Source* entry = find(source);
  if (entry == nullptr || !hasBackup(channel)) return;
  const auto found = entry->channels.find(channel);
  // From the oldest level down: each level, emptied by the move of its own blocks one level older
  // (the oldest's go), takes the blocks of the level below it and leaves that one its emptied lists,
  // so that nothing is freed.
  const auto level = [&](std::int32_t k) -> Channel* {
    if (k == 0) return found == entry->channels.end() ? nullptr : &found->second;
    const auto at = entry->channels.find(backupOf(channel, k));
    return at == entry->channels.end() ? nullptr : &at->second;
  };
  if (Channel* oldest = level(kBackupLevels)) {
    retire(*oldest);
    oldest->index(discards_);
  }
  // Going from old to new makes sure the receiving level is already empty when it is swapped, so
  // no blocks flow back. The swap carries blocks and reach together, and the stamps stay as they
  // are.
  for (std::int32_t k = kBackupLevels - 1; k >= 0; --k) {
    Channel* from = level(k);
    if (from == nullptr || from->blocks.empty()) continue;
    Channel& to = channelOf(*entry, backupOf(channel, k + 1));
    std::swap(to, *from);
    from->index(discards_);
  }
}

void StreamCache::clearChannel(std::int32_t channel) {
  if (channel == -1) {
    // Drops rates and durations as well, and destroys the block records instead of keeping them as
    // spares; their data still goes through release.
    sources_.clear();
    return;
  }
  for (auto& [key, entry] : sources_) {
    const auto found = entry.channels.find(channel);
    if (found != entry.channels.end()) removeChannel(entry.channels, found);
  }
}

}  // namespace tessaro::audio_engine::synth
