/*
 * Holds a process-wide block size hint in an atomic, with negative values stored as 0.
 */
#include "effects/lanes/latency/max_block_size_hint.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> maxBlockSizeHint{0};
}

void setMaxBlockSizeHint(int blockSize) noexcept { maxBlockSizeHint.store(std::max(blockSize, 0)); }

int getMaxBlockSizeHint() noexcept { return maxBlockSizeHint.load(); }
