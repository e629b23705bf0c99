#pragma once
// The commands of the render command ring: one tagged union of 27 kinds, its index the kind. The
// control thread, the message thread and the play loop post them; the render thread applies them to
// the current render, its synth session and the engine.
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine/play/switch_record.h"
#include "engine/export/synth/control_table.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/beats/lane_step.h"
#include "engine/synth/channels/replaced_controls.h"
#include "engine/synth/discards.h"
#include "engine/synth/graph/note_record.h"

namespace tessaro::audio_engine::timeline::runtime {
struct BeatMap;
}

namespace tessaro::audio_engine::engine {
namespace detail {

// Kind 0: a new render (0 live play, 1 driven render).
struct StartRender {
  std::unique_ptr<exporter::SynthSession> session;
  const timeline::runtime::BeatMap* beatMap = nullptr;
  std::int32_t kind = 0;
  std::uint64_t anchorId = 0;
  double planOffset = 0.0;
  double start = 0.0;
  std::uint64_t segmentKey = 0;
  // The render's first horizon: a live play gives its own, so that nothing renders before the
  // play's first beats are posted, however the render thread's turns fall between its commands.
  double horizon = std::numeric_limits<double>::infinity();
};

struct Note {
  double time = 0.0;
  synth::NoteRecord note;
  double releaseTime = 0.0;
  double releaseLength = 0.0;
  std::int32_t slot = -1;
};
struct ControlUpdate {
  schedule::LaneStep update;
};
struct CachePutPlanes {
  std::string key;
  std::int32_t channel = 0;
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
  std::vector<float> left, right;
};
struct CachePutShared {
  std::string key;
  std::int32_t channel = 0;
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
  std::shared_ptr<const std::vector<float>> left, right;
};
struct CacheSetChannelValue {
  std::string key;
  std::int32_t channel = 0;
  double value = 0.0;
};
struct CacheAddChannel {
  std::string key;
  std::int32_t channel = 0;
};
struct CacheWake {
  std::string key;
  std::int32_t channel = 0;
  std::uint64_t token = 0;
  bool drop = false;
};
struct CachePromoteBackup {
  std::string key;
  std::int32_t channel = 0;
};
struct BeatTime {
  double planOffset = 0.0;
  double playTime = 0.0;
};
struct Horizon {
  double time = 0.0;
};
struct Fence {
  std::uint64_t id = 0;
};
struct SegmentEnd {
  SwitchRecord record;
};
struct RenderTo {
  double target = 0.0;
  std::uint64_t ticket = 0;
};
struct RenderEnd {
  double time = 0.0;
};
struct Sync {
  std::uint64_t id = 0;
};
struct EndLive {
  std::uint64_t id = 0;
};
struct StopRender {
  std::uint64_t id = 0;
};
struct Task {
  std::packaged_task<void()> task;
};
struct SeekReset {};
struct MetronomeOff {};
struct CutFrom {
  double time = 0.0;
};
struct SlotCut {
  std::int32_t slot = 0;
  double time = 0.0;
  double fade = 0.0;
};
struct ControlTableCommand {
  std::unique_ptr<exporter::ControlTable> table;
  // Handed back by the render thread: what the channels' controls held before the table replaced it.
  synth::ReplacedControls replaced{};
};
struct RePrime {
  double time = 0.0;
  std::int32_t slot = 0;
};
// The source's frames per second, for every channel of it.
struct CacheSetSampleRate {
  std::string key;
  double rate = 0.0;
};
// Never posted: what the render's synth let go of, handed back by the render thread to be freed
// where the return rings are drained.
struct Discard {
  std::unique_ptr<synth::Discarded> thing;
};

}  // namespace detail

using RenderCommand =
    std::variant<detail::StartRender, detail::Note, detail::ControlUpdate, detail::CachePutPlanes,
                 detail::CachePutShared, detail::CacheSetChannelValue, detail::CacheAddChannel, detail::CacheWake,
                 detail::CachePromoteBackup, detail::BeatTime, detail::Horizon, detail::Fence, detail::SegmentEnd,
                 detail::RenderTo, detail::RenderEnd, detail::Sync, detail::EndLive, detail::StopRender,
                 detail::Task, detail::SeekReset, detail::MetronomeOff, detail::CutFrom, detail::SlotCut,
                 detail::ControlTableCommand, detail::RePrime, detail::CacheSetSampleRate, detail::Discard>;
static_assert(std::variant_size_v<RenderCommand> == 27);

}  // namespace tessaro::audio_engine::engine
