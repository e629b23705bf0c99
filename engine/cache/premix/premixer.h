#pragma once
// The premixer of one stretch lane of a schedule: the state through which every read of the lane's
// premixes goes (the premix operations themselves render the lane's requests from it). Used by
// one thread at a time; the inputs, the schedule and the controls must outlive it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/premix/premix_inputs.h"
#include "engine/core/memory/memory_account.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/schedule/beats/stems_clip.h"

namespace tessaro::audio_engine::render {

namespace detail {

// The frames of one read: two planes of the same size; the frames it can take are the left
// plane's size.
struct Block {
  std::vector<float> left, right;

  // Grows both planes to at least `frames`, in steps of 1024 frames (new frames silent); planes
  // never shrink.
  void reserveFrames(std::int64_t frames);
};

}  // namespace detail

// The stereo input of one stretch request, and the audio that primes a new stretcher.
struct PremixResult {
  std::vector<float> left, right;
  // The preroll's frames; empty without one.
  std::vector<float> prerollLeft, prerollRight;
  // Every read of the premix was served.
  bool complete = true;
};

// Stem channel to the control of its level: 1 vocals 1009, 2 drums 1012, 3 bass 1011, 4 melody
// 1010, 9 vocals (hq) 1016, any other 1017 (instrumental, hq).
std::int32_t stemLevelControl(std::int32_t stem);
// The plain source's gain beside the stems at a control beat: 1 less the largest stem level,
// 0 while "virtual-stems-on" is above 0 or outside the clip's stems window.
double sourceRemainderGain(const schedule::detail::StemsClip& clip, double beat);
// Cross-fades the main block into `incoming` from frame `from` up to `end` over the fade table,
// then copies the rest of `incoming`; incoming's frame 0 lines up with `from`.
void crossfadeInto(detail::Block& to, std::int64_t from, std::int64_t end, const detail::Block& incoming,
                   const std::vector<float>& fade);
// The 32-bit FNV-1a hash of the plane's bytes as eight lowercase hex digits.
std::string planeDigest(const float* plane, std::size_t count);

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

    PremixResult render(const schedule::StretchRequest& request);
    // Mixes one read of the lane's source and stems into the first read.count frames of `out`.
    void mixInput(detail::Block& out, const schedule::SourceRead& read);
    // Adds the frames of `in` times a gain that ramps from block to block of 2048 frames.
    void addStemWithControl(detail::Block& out, const detail::Block& in, std::int64_t frames, double startBeat,
                            std::int32_t control, std::int32_t segment);
    void addSourceRemainder(detail::Block& out, const detail::Block& in, std::int64_t frames, double startBeat,
                            std::int32_t segment);

   private:
    void addRamped(detail::Block& out, const detail::Block& in, std::int64_t frames, double startBeat,
                   std::int32_t segment, const std::function<double(double beat)>& gainAt);
  };

  Premixer(PremixInputs& inputs, const schedule::ExportSchedule& schedule, std::uint64_t laneIndex,
           const schedule::ControlSource& controls);
  ~Premixer();
  Premixer(const Premixer&) = delete;
  Premixer& operator=(const Premixer&) = delete;

  State& state() { return *state_; }
  const State& state() const { return *state_; }

  // The premix of a request: the main read (its skipped frames cut), cross-faded into the jump's
  // read where it has one, `frameCount` frames long, with the lead-in read as preroll.
  PremixResult premix(const schedule::StretchRequest& request);
  // The lane's request `index`; std::out_of_range past the last.
  PremixResult premixAt(std::size_t index);
  // The request the counter names, which then advances; the inputs are told the request is done.
  PremixResult premixNext();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::audio_engine::render
