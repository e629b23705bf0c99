#pragma once
// The inside of a plan cache, which the schedule builder reads and fills under its mutex.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/memory/memory_account.h"
#include "engine/schedule/stretch/conversation_plan.h"
#include "engine/schedule/stretch/plan_cache.h"
#include "engine/schedule/plan_options.h"
#include "engine/schedule/stretch/stretch_segment.h"

namespace tessaro::audio_engine::model {
struct Project;
}

namespace tessaro::audio_engine::timeline::runtime {
class MixTimeline;
}

namespace tessaro::audio_engine::schedule {

struct SegmentCacheEntry {
  StemFactors factors;
  std::vector<StretchSegment> segments;
  bool anyActive = false;
  double outputEnd = 0;
};

struct ConversationCacheEntry {
  std::int32_t startBeat = 0;
  bool startMidway = false;
  std::int32_t prerollBeats = 0;
  bool leadInReads = false;
  StemFactors factors;
  ConversationPlan plan;
  std::uint64_t useStamp = 0;
};

struct PlanCache::State {
  static constexpr std::size_t kConversationsPerSource = 8;

  std::mutex mutex;
  // The first build's project, mix timeline and control source. The hold on the mix timeline keeps
  // its address (and the project it pins) from being reused by another project while bound.
  bool bound = false;
  const model::Project* project = nullptr;
  std::shared_ptr<const timeline::runtime::MixTimeline> mix;
  std::uint64_t controlSource = 0;
  // By clip source index.
  std::map<std::uint64_t, std::vector<SegmentCacheEntry>> segments;
  std::map<std::uint64_t, std::vector<ConversationCacheEntry>> conversations;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t useStamp = 0;
  core::memory::Account account;

  std::int64_t estimatedBytes() const;
};

}  // namespace tessaro::audio_engine::schedule
