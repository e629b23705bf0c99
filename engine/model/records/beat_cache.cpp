/*
 * Swaps a beat list for an equal one already in use. hashOf picks a bucket, a full comparison
 * decides, and a miss books the list and remembers it weakly. One mutex guards the buckets for all
 * threads.
 */
#include "engine/model/records/beat_cache.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/core/memory/memory_account.h"

namespace tessaro::audio_engine::model {
namespace {

struct BeatCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::vector<std::weak_ptr<const std::vector<Beat>>>> buckets;
};

BeatCache& beatCache() {
  // Never destroyed, so the cache still works while other statics are torn down at exit.
  static BeatCache* const cache = new BeatCache();
  return *cache;
}

std::uint64_t hashOf(const std::vector<Beat>& beats) {
  std::uint64_t hash = 1469598103934665603ull;
  const auto mix = [&hash](std::uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
  for (const Beat& beat : beats) {
    mix(static_cast<std::uint32_t>(beat.nr));
    mix(std::bit_cast<std::uint64_t>(beat.time));
    mix(static_cast<std::uint32_t>(beat.type));
    mix(static_cast<std::uint32_t>(beat.phraseNr));
  }
  return hash;
}

}  // namespace

SharedBeats internBeats(SharedBeats beats) {
  if (!beats || beats->empty()) return beats;
  const std::uint64_t hash = hashOf(*beats);
  BeatCache& cache = beatCache();
  std::lock_guard lock(cache.mutex);
  auto& bucket = cache.buckets[hash];
  std::erase_if(bucket, [](const auto& entry) { return entry.expired(); });
  for (const auto& entry : bucket) {
    // A list can lose its last holder after the purge above, so lock may still give null.
    if (SharedBeats existing = entry.lock(); existing && *existing == *beats) return existing;
  }
  // Rounds up to a multiple of 16: with 24-byte beats, one beat counts 32 bytes and three count
  // 80.
  const std::uint64_t bytes = (beats->size() * sizeof(Beat) + 15) & ~std::uint64_t(15);
  SharedBeats shared = core::memory::booked(std::move(beats), core::memory::Category::records, bytes, 0);
  bucket.emplace_back(shared);
  return shared;
}

}  // namespace tessaro::audio_engine::model
