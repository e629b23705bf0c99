/*
 * Shares rows out through one atomic counter, from which each thread claims its next block, so no
 * row is run twice and threads with cheap rows take more blocks.
 */
#include "harmonize-addon/engine/search/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tso::harmonize {

void forEachRow(std::uint64_t rows, int threads, const std::function<void(std::uint64_t row)>& body) {
  // A thread count below 1 counts as 1, and zero rows give zero workers.
  const std::uint64_t workers = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(threads, 1)), rows);
  if (workers <= 1) {
    for (std::uint64_t row = 0; row < rows; ++row) body(row);
    return;
  }
  constexpr std::uint64_t block = 16;
  std::atomic<std::uint64_t> next{0};
  const auto work = [&] {
    // With 40 rows the blocks start at 0, 16 and 32, the last ending at 40; a claim of 48 ends the
    // loop.
    for (std::uint64_t first = next.fetch_add(block); first < rows; first = next.fetch_add(block)) {
      for (std::uint64_t row = first; row < std::min(first + block, rows); ++row) body(row);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  try {
    for (std::uint64_t t = 1; t < workers; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers than wanted: the ones running and this thread still do every row.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace tso::harmonize
