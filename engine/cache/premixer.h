#pragma once
// The premixer of one stretch lane of a schedule: the state through which every read of the lane's
// premixes goes (the premix operations themselves render the lane's requests from it). Used by
// one thread at a time; the inputs, the schedule and the controls must outlive it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/cache/premix_inputs.h"
#include "engine/core/memory_account.h"
#include "engine/schedule/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/schedule/stems_clip.h"

namespace tessaro::audio_engine::render {

namespace detail {

// The frames of one read: two planes of the same size; the frames it can take are the left
// plane's size.
struct Block {
  std::vector<float> left, right;
};

}  // namespace detail

class Premixer {
 public:
  struct State {
    // std::out_of_range for a lane outside the schedule's conversations, or a lane whose clip
    // source is outside its clip sources or has no clip.
    State(PremixInputs& inputs, const schedule::ExportSchedule& schedule, std::uint64_t laneIndex,
          const schedule::ControlSource& controls);
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    PremixInputs& inputs;
    const schedule::ExportSchedule& schedule;
    const std::uint64_t laneIndex;
    const schedule::ConversationPlan& lane;
    const schedule::ClipSource& clip;
    const schedule::ControlSource& controls;
    const double sampleRate;
    const std::vector<float> fade;
    const schedule::detail::StemsClip stemsClip;
    // The lane's segments: each gives the source seconds per beat of one clip beat.
    const std::vector<schedule::StretchSegment>& tempoMap;
    // Reads frames of a channel of the lane's source into the block (capacity: its left plane's
    // size). A read that misses clears `complete` and gives false, except for a stem channel over
    // inputs whose missed stems are silence.
    const std::function<bool(std::int32_t channel, std::int64_t first, std::int64_t frames, detail::Block& block)>
        readBlock;
    detail::Block main, crossfade, preroll, stem;
    std::uint64_t requestCounter = 0;
    bool complete = true;
    core::memory::Account account;
  };

  Premixer(PremixInputs& inputs, const schedule::ExportSchedule& schedule, std::uint64_t laneIndex,
           const schedule::ControlSource& controls);
  ~Premixer();
  Premixer(const Premixer&) = delete;
  Premixer& operator=(const Premixer&) = delete;

  State& state() { return *state_; }
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::audio_engine::render
