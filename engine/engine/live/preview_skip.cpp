#include "engine/engine/live/preview_skip.h"

#include <cmath>

#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr std::int32_t kGroupBeats = 8;
// A skip needs more than this many beats of the source left.
constexpr double kLeastBeatsLeft = 16.0;
constexpr double kKeptBeats = 4.0;

}  // namespace

std::optional<PreviewSkip> previewSkipAt(const schedule::ExportSchedule& plan, std::uint64_t index) {
  if (index >= plan.beats.size()) return std::nullopt;
  const schedule::BeatPlan& beat = plan.beats[index];
  if (beat.laneEntries.size() != 1 || (static_cast<std::int64_t>(beat.beat) + 1) % kGroupBeats != 0) {
    return std::nullopt;
  }
  const std::uint64_t source = beat.laneEntries.front().clipSource;
  if (source >= plan.clipSources.size() || plan.clipSources[source].clip == nullptr) return std::nullopt;
  const timeline::runtime::ClipTimeline& clip = *plan.clipSources[source].clip;
  const double relativeEnd = clip.relativeEndBeat();
  if (!std::isfinite(relativeEnd) || relativeEnd == -1.0) return std::nullopt;
  const double left = clip.startBeat + relativeEnd - beat.beat;
  if (!(left > kLeastBeatsLeft)) return std::nullopt;
  return PreviewSkip{index, beat.beat + kGroupBeats * std::floor((left - kKeptBeats) / kGroupBeats)};
}

}  // namespace tessaro::audio_engine::engine
