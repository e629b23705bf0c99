/*
 * Checks, through block addresses and shelvedBytes(), which blocks a pool keeps, lends out again
 * and frees. The inner braces are part of the tests: they end tensors and scopes at chosen points,
 * so that the shelf can be read in between.
 */
#include "stems/core/tensors/block_pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "stems/core/tensors/tensor.h"

namespace tessaro::core {
namespace {

constexpr std::int64_t kLargeFloats = 1 << 19;  // 2 MiB

TEST(StemBlockPool, ATensorOfARunTakesTheBlockAnEarlierOneGaveBackWhereverItWent) {
  BlockPool pool;
  const float* first = nullptr;
  {
    const BlockPool::Scope scope(pool);
    FloatTensor2 tensor({2, kLargeFloats / 2});
    first = tensor.data();
    // Destroyed on another thread, outside any scope: the block still goes back to the pool.
    std::thread([moved = std::move(tensor)]() mutable { moved = FloatTensor2(); }).join();
  }
  EXPECT_EQ(pool.shelvedBytes(), static_cast<std::size_t>(kLargeFloats) * sizeof(float));
  {
    const BlockPool::Scope scope(pool);
    const FloatTensor1 same({kLargeFloats});  // the same size in bytes, another shape
    EXPECT_EQ(same.data(), first);
    EXPECT_EQ(pool.shelvedBytes(), 0u);
    // The shelf matches sizes exactly, and the first block is still held by the tensor above, so
    // this one needs a new block.
    const FloatTensor1 other({kLargeFloats + 1});
    EXPECT_NE(other.data(), first);
  }
  // Both blocks are back: 2 * 524288 + 1 = 1048577 floats, or 4194308 bytes.
  EXPECT_EQ(pool.shelvedBytes(), static_cast<std::size_t>(2 * kLargeFloats + 1) * sizeof(float));
  pool.release();
  EXPECT_EQ(pool.shelvedBytes(), 0u);
}

TEST(StemBlockPool, SmallBlocksAndTensorsMadeOutsideAScopeAreTheHeapsOwn) {
  BlockPool pool;
  {
    const BlockPool::Scope scope(pool);
    // 4 KiB, far below the 1 MiB from which the pool takes over.
    const FloatTensor1 small({1024});
    const ComplexTensor3 smallComplex({1, 4, 4});
  }
  { const FloatTensor1 outside({kLargeFloats}); }
  EXPECT_EQ(pool.shelvedBytes(), 0u);
}

TEST(StemBlockPool, ARunReleasesTheShelfAtItsEndAndScopesNest) {
  BlockPool outer;
  BlockPool inner;
  {
    const BlockPool::Run run(outer);
    { const FloatTensor1 tensor({kLargeFloats}); }
    EXPECT_GT(outer.shelvedBytes(), 0u);
    {
      const BlockPool::Scope scope(inner);
      { const FloatTensor1 tensor({kLargeFloats}); }
    }
    // The end of a plain Scope leaves the shelf filled; only a Run releases it, and only that of
    // its own pool.
    EXPECT_GT(inner.shelvedBytes(), 0u);
    { const FloatTensor1 tensor({kLargeFloats}); }  // the outer pool's scope again: its block reused
    // One block, not two: a third tensor that had missed the shelf would have doubled this figure.
    EXPECT_EQ(outer.shelvedBytes(), static_cast<std::size_t>(kLargeFloats) * sizeof(float));
  }
  EXPECT_EQ(outer.shelvedBytes(), 0u);
  EXPECT_GT(inner.shelvedBytes(), 0u);
}

TEST(StemBlockPool, ATensorThatOutlivesItsPoolFreesItsBlock) {
  FloatTensor1 survivor;
  {
    BlockPool pool;
    const BlockPool::Scope scope(pool);
    // The move hands over the block with its keeper, which shares ownership of the shelf, so the
    // shelf outlives the pool object.
    survivor = FloatTensor1::filled({kLargeFloats}, 2.5f);
  }
  EXPECT_EQ(survivor(kLargeFloats - 1), 2.5f);
  survivor = FloatTensor1();  // the closed pool frees it; AddressSanitizer checks that nothing leaks
}

}  // namespace
}  // namespace tessaro::core
