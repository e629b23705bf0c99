/*
 * Builds the state of one lane's premixer: it looks up the lane and its clip, derives the fade
 * table and stems clip from them, and sets up the single function through which source frames are
 * read. The state holds references to the inputs, schedule and controls rather than copies. A
 * lookup that fails throws, so no premixer exists without a valid lane and clip.
 */
#include "engine/cache/premixer.h"

#include <stdexcept>
#include <string>

#include "engine/render/fade_table.h"

namespace tessaro::audio_engine::render {
namespace {

const schedule::ConversationPlan& laneAt(const schedule::ExportSchedule& schedule, std::uint64_t index) {
  if (index >= schedule.conversations.size()) throw std::out_of_range("no lane " + std::to_string(index));
  return schedule.conversations[index];
}

const schedule::ClipSource& clipOf(const schedule::ExportSchedule& schedule, const schedule::ConversationPlan& lane) {
  if (lane.clipSource >= schedule.clipSources.size() || schedule.clipSources[lane.clipSource].clip == nullptr) {
    // The message carries the lane's audio key and its clip source index, which covers both an
    // index past the end and an entry without a clip.
    throw std::out_of_range("lane of " + lane.audioKey + " names no clip of the schedule (" +
                            std::to_string(lane.clipSource) + ")");
  }
  return schedule.clipSources[lane.clipSource];
}

}  // namespace

Premixer::State::State(PremixInputs& premixInputs, const schedule::ExportSchedule& exportSchedule,
                       std::uint64_t index, const schedule::ControlSource& controlSource)
    : inputs(premixInputs),
      schedule(exportSchedule),
      laneIndex(index),
      lane(laneAt(exportSchedule, index)),
      clip(clipOf(exportSchedule, lane)),
      controls(controlSource),
      sampleRate(static_cast<double>(lane.sampleRate)),
      fade(makeFadeTable(sampleRate)),
      stemsClip(schedule::detail::stemsClip(*clip.clip, controlSource)),
      tempoMap(lane.segments),
      readBlock([this](std::int32_t channel, std::int64_t first, std::int64_t frames, detail::Block& block) {
        // The right plane only ever grows to match the left, since the read below is told the left
        // plane's size as the capacity of both.
        if (block.right.size() < block.left.size()) block.right.resize(block.left.size(), 0.0f);
        if (inputs.read(clip.audioKey, channel, first, frames, block.left.data(), block.right.data(),
                        block.left.size())) {
          return true;
        }
        // Cleared on every miss, even one reported as success below, and nothing here sets it
        // again. Channel 0 never counts as silence, so its misses always give false.
        complete = false;
        return channel != 0 && inputs.stemMissIsSilence();
      }),
      account(core::memory::Category::stretchInputs, core::memory::Kind::heap, 0, 0) {}

Premixer::Premixer(PremixInputs& inputs, const schedule::ExportSchedule& schedule, std::uint64_t laneIndex,
                   const schedule::ControlSource& controls)
    : state_(std::make_unique<State>(inputs, schedule, laneIndex, controls)) {}

Premixer::~Premixer() = default;

}  // namespace tessaro::audio_engine::render
