#pragma once
// The stretch plans of earlier builds of the same settled project, so that planning it again from
// another beat (live play plans from the play position) reuses them. Bound to the first settled
// timeline and control source it serves; builds for anything else plan without it.
#include <cstdint>
#include <memory>

namespace tessaro::audio_engine::schedule {

class PlanCache {
 public:
  struct State;

  PlanCache();
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;
  ~PlanCache();

  // Hits and misses of both caches together.
  std::uint64_t hits() const;
  std::uint64_t misses() const;

  State& state() noexcept { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::audio_engine::schedule
