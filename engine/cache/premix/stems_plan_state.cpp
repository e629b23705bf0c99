/*
 * Records which segments of a source have been asked for, as entries of segment, stored type and
 * key in one set held by the caller's state. Marking, forgetting and querying all pass the type
 * through the same folding, so an entry made under one of the two stems types is found under the
 * other. None of the functions takes a lock.
 */
#include "engine/cache/premix/stems_plan_state.h"

#include <limits>

namespace tessaro::audio_engine::render {
namespace {

std::int32_t storedType(std::int32_t stemType) { return stemType == stemsFastType ? stemsType : stemType; }

// Calls fn for each segment of [first, first + count) that is a 32-bit index.
template <typename F>
void forEachSegment(std::int64_t first, std::int64_t count, F&& fn) {
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  // Starting at 0 and stopping at 2147483647 drops whatever fits no 32-bit index: first -2 with
  // count 5 visits 0, 1 and 2. A count of zero or less visits nothing.
  for (std::int64_t segment = std::max<std::int64_t>(first, 0); segment < first + count && segment <= highest; ++segment) {
    fn(static_cast<std::int32_t>(segment));
  }
}

}  // namespace

void markRequested(StemsPlanState& state, const std::string& key, std::int32_t stemType, std::int64_t firstSegment,
                   std::int64_t count) {
  forEachSegment(firstSegment, count,
                 [&](std::int32_t segment) { state.requested.insert({segment, storedType(stemType), key}); });
}

void forgetRequested(StemsPlanState& state, const std::string& key, std::int32_t stemType, std::int64_t firstSegment,
                     std::int64_t count) {
  forEachSegment(firstSegment, count,
                 [&](std::int32_t segment) { state.requested.erase({segment, storedType(stemType), key}); });
}

void clearRequested(StemsPlanState& state, const std::optional<std::string>& key) {
  if (!key) {
    state.requested.clear();
    return;
  }
  std::erase_if(state.requested, [&](const StemsPlanState::Requested& entry) { return entry.key == *key; });
}

bool isRequested(const StemsPlanState& state, const std::string& key, std::int32_t stemType, std::int64_t segment) {
  // Must come before the cast below, which could otherwise turn a too large segment into the index
  // of another entry.
  if (segment < 0 || segment > std::numeric_limits<std::int32_t>::max()) return false;
  return state.requested.contains({static_cast<std::int32_t>(segment), storedType(stemType), key});
}

bool allRequested(const StemsPlanState& state, const std::string& key, std::int32_t stemType,
                  std::int64_t firstSegment, std::int64_t count) {
  // An empty range gives true. A segment outside the 32-bit range makes the answer false, because
  // marking skips such segments.
  for (std::int64_t segment = firstSegment; segment < firstSegment + count; ++segment) {
    if (!isRequested(state, key, stemType, segment)) return false;
  }
  return true;
}

}  // namespace tessaro::audio_engine::render
