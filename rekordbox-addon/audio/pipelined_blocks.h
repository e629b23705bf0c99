#pragma once
// Blocks of one sequential computation in two stages, the first of the next block beside the second
// of this one.
#include <cstdint>
#include <functional>

namespace tessaro::exporter::rekordbox {

// Runs prepare(slot, block), then consume(slot, block), for blocks 0 to count - 1 in order, the two
// slots of the caller's buffers taking turns. While block k is consumed on the calling thread, block
// k + 1 is prepared on a helper thread under the caller's floating-point control word, so its
// results are the same; a helper that cannot start leaves that preparation to the calling thread,
// after the consumption. prepare must not throw; after consume throws, the helper is joined and the
// exception passes on.
void runPipelined(std::int64_t count, const std::function<void(int, std::int64_t)>& prepare,
                  const std::function<void(int, std::int64_t)>& consume);

}  // namespace tessaro::exporter::rekordbox
