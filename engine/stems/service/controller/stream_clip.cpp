#include "engine/stems/service/controller/stream_clip.h"

#include <cmath>
#include <limits>

#include "engine/core/math/checked_conversions.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/timeline/mix/lane_index.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::engine {
namespace {

using timeline::runtime::ClipTimeline;
using timeline::runtime::LaneEntry;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A clip spans at most the mix's beat cap; anything longer comes from a broken record.
constexpr double kLongestClipBeats = 1 << 20;

void addClip(std::vector<StreamClip>& clips, const LaneEntry& entry) {
  const ClipTimeline* clip = entry.clip;
  if (clip == nullptr) return;
  const std::string& path = clip->audio().filePath;
  if (!streaming::isStreamUrl(path) || !(entry.end > entry.start)) return;
  StreamClip stream;
  stream.url = path;
  stream.startBeat = entry.start;
  stream.endBeat = entry.end;
  const double first = std::floor(entry.start);
  const double last = std::min(std::ceil(entry.end), first + kLongestClipBeats);
  if (!std::isfinite(first) || !std::isfinite(last)) return;
  stream.firstBeat = core::saturatingCast<std::int32_t>(first);
  for (double beat = first; beat < last; beat += 1) {
    const auto play = clip->getBeat(beat - clip->startBeat, false, timeline::ScratchAudio::clip);
    if (play) {
      stream.beats.push_back({play->time, play->duration});
    } else {
      stream.beats.push_back({kNaN, kNaN});
    }
  }
  clips.push_back(std::move(stream));
}

}  // namespace

std::shared_ptr<const std::vector<StreamClip>> streamClips(const timeline::runtime::MixTimeline& mix) {
  const timeline::runtime::LaneIndex* lanes = mix.laneIndex();
  if (lanes == nullptr) return nullptr;
  auto clips = std::make_shared<std::vector<StreamClip>>();
  for (const LaneEntry& entry : lanes->mainEntries) addClip(*clips, entry);
  for (const timeline::runtime::LaneGroup& group : lanes->sampleLanes) {
    for (const LaneEntry& entry : group.entries) addClip(*clips, entry);
  }
  if (clips->empty()) return nullptr;
  return clips;
}

std::vector<StreamPosition> streamPositions(const std::vector<StreamClip>& clips, double mixBeat) {
  std::vector<StreamPosition> positions;
  if (!std::isfinite(mixBeat)) return positions;
  const double whole = std::floor(mixBeat);
  for (const StreamClip& clip : clips) {
    if (!(clip.startBeat <= mixBeat && mixBeat < clip.endBeat)) continue;
    const double offset = whole - clip.firstBeat;
    if (offset < 0 || offset >= static_cast<double>(clip.beats.size())) continue;
    const BeatPosition& beat = clip.beats[static_cast<std::size_t>(offset)];
    if (!std::isfinite(beat.position)) continue;
    const double advance = std::isfinite(beat.advance) ? (mixBeat - whole) * beat.advance : 0.0;
    positions.push_back({clip.url, beat.position + advance});
  }
  return positions;
}

}  // namespace tessaro::audio_engine::engine
