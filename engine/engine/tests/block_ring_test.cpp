/*
 * Checks the ring's capacity, its order across the wrap and what a flush does to queued blocks.
 * Each block carries one constant sample value and an anchor id, so a read shows which block came
 * out and how it was mixed. Writes and reads alternate on one thread, which makes the expected
 * counts exact.
 */
#include "engine/engine/render/block_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tessaro::audio_engine::engine {
namespace {

void put(BlockRing& ring, float value, std::uint64_t anchor) {
  AudioBlock& block = ring.writable();
  std::fill(std::begin(block.samples), std::end(block.samples), value);
  block.meta.anchorId = anchor;
  ring.commit();
}

TEST(BlockRing, KeepsOneSlotEmptyAndDeliversInOrder) {
  BlockRing ring(4);
  EXPECT_EQ(ring.freeSlots(), 3u);
  std::vector<AudioBlock> out(8);
  out[0].meta.anchorId = 77;
  EXPECT_EQ(ring.read(out), 0u);
  EXPECT_EQ(out[0].meta.anchorId, 77u) << "an empty read leaves the span alone";
  for (std::uint64_t n = 1; n <= 3; ++n) put(ring, 0.1f * n, n);
  EXPECT_EQ(ring.freeSlots(), 0u);
  EXPECT_EQ(ring.queued(), 3u);
  // The span's length limits the read: two of the three blocks leave, which frees the slots for
  // the two puts below.
  ASSERT_EQ(ring.read(std::span(out.data(), 2)), 2u);
  EXPECT_EQ(out[0].meta.anchorId, 1u);
  EXPECT_EQ(out[1].meta.anchorId, 2u);
  put(ring, 0.4f, 4);
  put(ring, 0.5f, 5);  // across the wrap
  ASSERT_EQ(ring.read(out), 3u);
  EXPECT_EQ(out[0].meta.anchorId, 3u);
  EXPECT_EQ(out[2].meta.anchorId, 5u);
  EXPECT_EQ(ring.queued(), 0u);
}

TEST(BlockRing, AFlushSkipsWhatWasQueuedAndCrossfadesOnlyWhenAsked) {
  for (const bool crossfade : {false, true}) {
    BlockRing ring(6);
    put(ring, 1.0f, 1);
    put(ring, 1.0f, 2);
    ring.flush(crossfade);
    put(ring, 0.5f, 3);
    std::vector<AudioBlock> out(4);
    ASSERT_EQ(ring.read(out), 1u) << crossfade;
    EXPECT_EQ(out[0].meta.anchorId, 3u);
    if (!crossfade) {
      EXPECT_EQ(out[0].samples[0], 0.5f);
      continue;
    }
    // Equal power from the old block (1.0) into the new one (0.5) over 512 frames.
    const double first = (0.5 / 512) * (std::numbers::pi / 2);
    // The fade is taken at frame centres: frame 0 lies at 0.5/512 of the way, where the cosine is
    // almost 1 and the sine about 0.0015, so the sample is about 1.0008.
    EXPECT_FLOAT_EQ(out[0].samples[0], static_cast<float>(std::cos(first) * 1.0 + std::sin(first) * 0.5));
    // Samples interleave left and right, so frame n starts at index 2 * n, and both channels fade
    // alike.
    EXPECT_FLOAT_EQ(out[0].samples[1], out[0].samples[0]);
    const double last = (511.5 / 512) * (std::numbers::pi / 2);
    // Frame 511 is the last of the fade and still holds a trace of the old block, about 0.5015;
    // frame 512 is the new block alone.
    EXPECT_FLOAT_EQ(out[0].samples[2 * 511], static_cast<float>(std::cos(last) * 1.0 + std::sin(last) * 0.5));
    EXPECT_EQ(out[0].samples[2 * 512], 0.5f);
    put(ring, 0.25f, 4);
    ASSERT_EQ(ring.read(out), 1u);
    EXPECT_EQ(out[0].samples[0], 0.25f) << "one crossfade per flush";
  }
  // A flush of an empty ring, read later, neither fades nor skips new blocks.
  BlockRing ring(3);
  ring.flush(true);
  put(ring, 0.75f, 9);
  std::vector<AudioBlock> out(2);
  ASSERT_EQ(ring.read(out), 1u);
  EXPECT_EQ(out[0].samples[0], 0.75f);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
