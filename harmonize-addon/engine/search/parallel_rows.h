#pragma once
#include <cstdint>
#include <functional>

namespace tso::harmonize {

// Runs body(row) for every row in 0 .. rows - 1 on up to `threads` threads, the calling one included,
// which take blocks of rows as they go; returns once every row is done. Rows must not share state
// that one of them writes.
void forEachRow(std::uint64_t rows, int threads, const std::function<void(std::uint64_t row)>& body);

}  // namespace tso::harmonize
