/*
 * Turns a mix timeline into one table of source positions per clip, with an entry for each mix
 * beat the clip touches, and answers position lookups from those tables alone. Building takes the
 * main clips, then the sample clips, trims each to the mix's beats and samples it beat by beat. A
 * lookup finds the entry for the beat's whole part and interpolates within it. Beats that play
 * nothing are stored as NaN instead of being left out, so an entry's index is always its beat
 * minus firstBeat.
 */
#include "engine/stems/service/controller/stream_clip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/checked_conversions.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::engine {
namespace {

using timeline::runtime::ClipTimeline;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Where the clip is in its source at the start of a mix beat. A beat the clip skips, or one before
// the source's start, plays nothing of it.
BeatPosition positionAt(const ClipTimeline& clip, double mixBeat) {
  const std::optional<timeline::BeatPlayData> play =
      clip.getBeat(mixBeat - clip.startBeat, false, timeline::ScratchAudio::clip);
  // Written as a negated >= so that a NaN time is refused too; a plain < 0 test would let it
  // through.
  if (!play || !(play->time >= 0.0) || play->sourceBeat == timeline::BeatPlayData::skipped) return {kNaN, kNaN};
  return {play->time, play->duration};
}

// The clip from its first played beat (a main clip's lead-in included) to its end, within the mix's
// beats.
void addClip(std::vector<StreamClip>& clips, const ClipTimeline& clip) {
  const double start = std::max(clip.isSample() ? clip.startBeat : clip.startBeat - clip.leadIn(), 0.0);
  const double end = std::min(clip.startBeat + clip.lengthInBeats() + clip.offBeatOffset(),
                              static_cast<double>(timeline::runtime::maxMixBeats));
  // A clip that lies wholly before beat 0 has its start raised to 0 and is dropped here, as its
  // end is not past it. The check also keeps the size passed to reserve below from being negative.
  if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) return;
  StreamClip stream;
  stream.url = clip.audio().filePath;
  stream.startBeat = start;
  stream.endBeat = end;
  stream.firstBeat = core::saturatingCast<std::int32_t>(std::floor(start));
  // Rounding outwards covers partly played beats: a clip from 3.5 to 6.25 gets firstBeat 3 and
  // last 7, so four entries, for beats 3 to 6.
  const auto last = core::saturatingCast<std::int32_t>(std::ceil(end));
  stream.beats.reserve(static_cast<std::size_t>(last - stream.firstBeat));
  for (std::int32_t beat = stream.firstBeat; beat < last; ++beat) {
    stream.beats.push_back(positionAt(clip, static_cast<double>(beat)));
  }
  clips.push_back(std::move(stream));
}

std::shared_ptr<const std::vector<StreamClip>> clipsOf(const timeline::runtime::MixTimeline& mix, bool streamsOnly) {
  auto clips = std::make_shared<std::vector<StreamClip>>();
  for (const auto* list : {&mix.mainClips(), &mix.sampleClips()}) {
    for (const ClipTimeline* clip : *list) {
      if (streamsOnly && !streaming::isStreamUrl(clip->audio().filePath)) continue;
      addClip(*clips, *clip);
    }
  }
  if (clips->empty()) return nullptr;
  return clips;
}

}  // namespace

std::shared_ptr<const std::vector<StreamClip>> streamClips(const timeline::runtime::MixTimeline& mix) {
  return clipsOf(mix, true);
}

std::shared_ptr<const std::vector<StreamClip>> sourceClips(const timeline::runtime::MixTimeline& mix) {
  return clipsOf(mix, false);
}

std::vector<StreamPosition> streamPositions(const std::vector<StreamClip>& clips, double mixBeat) {
  std::vector<StreamPosition> positions;
  if (!std::isfinite(mixBeat)) return positions;
  const double whole = std::floor(mixBeat);
  for (const StreamClip& clip : clips) {
    // The table starts at floor(startBeat), so this test is what keeps beat 3.2 out of a clip
    // starting at 3.5. The end is exclusive: where one clip ends as another starts, only the later
    // one plays.
    if (!(clip.startBeat <= mixBeat && mixBeat < clip.endBeat)) continue;
    const double offset = whole - clip.firstBeat;
    if (offset < 0 || offset >= static_cast<double>(clip.beats.size())) continue;
    const BeatPosition& beat = clip.beats[static_cast<std::size_t>(offset)];
    if (!std::isfinite(beat.position)) continue;
    // With position 10 and advance 0.5 stored for beat 4, mix beat 4.5 gives 10.25. Without a
    // finite advance the position holds at the beat's start.
    const double advance = std::isfinite(beat.advance) ? (mixBeat - whole) * beat.advance : 0.0;
    positions.push_back({clip.url, beat.position + advance});
  }
  return positions;
}

}  // namespace tessaro::audio_engine::engine
