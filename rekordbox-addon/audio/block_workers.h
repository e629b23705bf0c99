#pragma once
// Independent blocks of one computation shared out among the calling thread and helper threads.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tessaro::exporter::rekordbox {

// How many threads, the caller included, take part in a run of `blocks` blocks: one per processor
// this process may run on, at most one per block and at most kMostBlockWorkers.
inline constexpr std::size_t kMostBlockWorkers = 8;
std::size_t blockWorkers(std::int64_t blocks) noexcept;

// Calls work(worker, block) once for every block in [0, blocks): the caller is worker 0, helpers
// 1 to workers - 1, each taking the next block not yet taken. Helpers compute under the caller's
// floating-point control word, so a block's result does not depend on the thread that made it. A
// helper that cannot start leaves its blocks to the others. After a block has thrown, no block is
// begun; the exception thrown first is rethrown once every thread has ended.
void forEachBlock(std::int64_t blocks, std::size_t workers, const std::function<void(std::size_t, std::int64_t)>& work);

}  // namespace tessaro::exporter::rekordbox
