/*
 * Gives out a plan cache's counters under its mutex and estimates its size without locking, so the
 * caller of estimatedBytes must hold the mutex itself.
 */
#include "engine/schedule/stretch/plan_cache.h"

#include "engine/schedule/stretch/plan_cache_state.h"

namespace tessaro::audio_engine::schedule {

PlanCache::PlanCache() : state_(std::make_unique<State>()) {}

// Defined here because unique_ptr can delete State only where its type is complete.
PlanCache::~PlanCache() = default;

// Waits while a build holds the mutex, so the building thread must not call it.
std::uint64_t PlanCache::hits() const {
  std::lock_guard lock(state_->mutex);
  return state_->hits;
}

std::uint64_t PlanCache::misses() const {
  std::lock_guard lock(state_->mutex);
  return state_->misses;
}

std::int64_t PlanCache::State::estimatedBytes() const {
  std::int64_t total = 0;
  for (const auto& [index, entries] : segments) {
    for (const SegmentCacheEntry& entry : entries) total += 112 * static_cast<std::int64_t>(entry.segments.size());
  }
  for (const auto& [index, entries] : conversations) {
    for (const ConversationCacheEntry& entry : entries) {
      const ConversationPlan& plan = entry.plan;
      // A plan of 2 requests, 10 segments and 1 run counts 544 + 1120 + 12 = 1676 bytes before its
      // stems.
      total += 272 * static_cast<std::int64_t>(plan.requests.size()) +
               112 * static_cast<std::int64_t>(plan.segments.size()) + 12 * static_cast<std::int64_t>(plan.runs.size());
      for (const StretchRequest& request : plan.requests) total += 4 * static_cast<std::int64_t>(request.read.stems.size());
    }
  }
  return total;
}

}  // namespace tessaro::audio_engine::schedule
