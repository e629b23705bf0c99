// Stem requests and chunk maps of the session, passed to the stems controller and the source
// index against the current project.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/side_files/source_index.h"
#include "engine/core/system/log.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/project_schedule.h"
#include "engine/model/project/project.h"
#include "engine/codec/resample/decode_rate.h"
#include "engine/stems/file_type.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/timeline/mix/mix_limits.h"

namespace tessaro::audio_engine::engine {
namespace {

// No mix plays more than maxMixBeats beats, none of them longer than maxBeatSeconds, whatever the
// track's tempo or beat grid: so no mix plays a source past this many seconds.
constexpr double kLongestMixSeconds = timeline::runtime::maxMixBeats * timeline::runtime::maxBeatSeconds;

// The frames a whole-track separation covers: the record's duration, no further than the audio
// decodes to (when that is known; a record's duration is only what it claims), and at most as far
// as any mix plays, at the rate every source is decoded at.
std::int64_t separationFrames(const std::string& audioKey, const model::Audio& audio,
                              std::optional<std::int64_t> decodedFrames) {
  const double duration = audio.duration;
  if (!std::isfinite(duration) || duration <= 0.0) return 0;
  const double rate = codec::kDecodeRate;
  if (duration <= kLongestMixSeconds) {
    const auto frames = static_cast<std::int64_t>(std::floor(duration * rate));
    return decodedFrames ? std::min(frames, *decodedFrames) : frames;
  }
  if (decodedFrames && *decodedFrames < static_cast<std::int64_t>(std::floor(kLongestMixSeconds * rate))) {
    return *decodedFrames;
  }
  static const std::string bound = std::to_string(static_cast<std::int64_t>(kLongestMixSeconds));
  core::log(core::LogLevel::warning, "audio/" + audioKey + " lasts longer than any mix plays (" +
                                         std::to_string(timeline::runtime::maxMixBeats) + " beats of at most " +
                                         std::to_string(static_cast<int>(timeline::runtime::maxBeatSeconds)) +
                                         " s); the engine separates its first " + bound + " seconds");
  return static_cast<std::int64_t>(std::floor(kLongestMixSeconds * rate));
}

}  // namespace

void Engine::Impl::prepareStems(const std::string& id, std::int32_t fromBeat, std::optional<std::int32_t> toBeat,
                                bool hq, bool allStems) {
  fromBeat = std::max(fromBeat, 0);
  const std::shared_ptr<const model::Project> current = project();
  if (stemsController_ && current) {
    const std::unique_ptr<ProjectSchedule> made = makeProjectScheduleFrom(current, fromBeat);
    const std::vector<schedule::BeatPlan>& beats = made->schedule.beats;
    const std::int32_t endBeat = toBeat ? *toBeat : beats.empty() ? fromBeat : beats.back().beat + 1;
    stemsController_->prepare(id, made->schedule, *made->controls, fromBeat, endBeat, hq, allStems);
    return;
  }
  if (options_.events != nullptr) options_.events->stemsPrepared({id, fromBeat, toBeat.value_or(fromBeat), 0, 0});
}

void Engine::Impl::planStemsAround(std::int32_t beat, bool hq) {
  const std::shared_ptr<const model::Project> current = project();
  if (!stemsController_ || !current) return;
  const std::unique_ptr<ProjectSchedule> made = makeProjectScheduleFrom(current, std::max(beat, 0));
  stemsController_->planAround(made->schedule, *made->controls, beat, hq);
}

void Engine::Impl::separateStems(const std::string& audioKey, const std::string& stemType) {
  if (!stemsController_) return;
  const std::optional<stems::FileType> type = stems::fileTypeFromName(stemType);
  const std::shared_ptr<const model::Project> current = project();
  const model::Audio* audio = nullptr;
  if (current) {
    const auto found = current->audio.find(audioKey);
    if (found != current->audio.end()) audio = &found->second;
  }
  if (type && audio != nullptr) {
    // Registers the source with the audio cache, which then knows the frames it decodes to.
    std::optional<std::int64_t> decodedFrames;
    if (stemSource(audioKey)) decodedFrames = audioCache()->decodedFrames(audioKey);
    stemsController_->separateTrack(audioKey, *type, separationFrames(audioKey, *audio, decodedFrames),
                                    codec::kDecodeRate);
  } else {
    stemsController_->reportUnknownTrack(audioKey, stemType);
  }
}

void Engine::Impl::sourceIndex(const std::string& audioKey, const std::string& chunkVersion,
                               std::optional<codec::ChunkMap> chunkMap) {
  std::lock_guard lock(recordsMutex_);
  if (project_ && project_->audio.contains(audioKey)) {
    sourceIndex_->applySourceIndex(audioKey, chunkVersion, std::move(chunkMap));
  }
}

}  // namespace tessaro::audio_engine::engine
