/*
 * Builds the project records of a whole mix from a shape and a seed. One generator supplies the
 * random values in a fixed order, so the same shape repeats the same mix, and an added draw
 * changes what follows it. The track's index, not chance, decides which special features it gets.
 * Tracks are written first because each jingle then adds a cue to a track that must already exist.
 */
#include "engine/timeline/tests/generated_mix.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tessaro::audio_engine::timeline::fixtures {
namespace {

constexpr double transitionBeats = 32.0;
constexpr double introBeats = 16.0;

// The items of the transition after track i: every kind of beat remap takes its turn, beside fades
// of the level, of the bass and through an echo.
json transitionItems(std::int32_t i) {
  switch (i % 6) {
    case 0: return json::array({effectItem("AE_CrossFade"), effectItem("AE_BeatRepeatOut", {{"beats", 4}})});
    case 1: return json::array({effectItem("AE_CueStart"), effectItem("AE_Bass_Swap")});
    case 2: return json::array({effectItem("AE_ScratchSimple", {{"effectCenter", 0.5}}), effectItem("AE_FadeOut")});
    case 3: return json::array({effectItem("AE_BeatRepeatIn", {{"beats", 5}})});
    case 4: return json::array({effectItem("AE_ScratchIn"), effectItem("AE_EchoTransitionWithVSTSupport")});
    default: return json::array({effectItem("AE_CrossFade")});
  }
}

}  // namespace

ProjectRecords generateMix(const MixShape& shape) {
  std::mt19937 random(shape.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ProjectRecords records;
  records.project()["mixProjectVersion"] = 2;
  records.project()["editorSettings"] = {{"sampleLaneAmount", 4}};

  // At least one track, since the count divides the duration here and is the modulus that picks a
  // jingle's track.
  const std::int32_t tracks = std::max(shape.tracks, 1);
  const double secondsPerTrack = shape.minutes * 60.0 / tracks;
  std::vector<std::string> trackKeys;
  for (std::int32_t i = 0; i < tracks; ++i) {
    const std::string index = std::to_string(i);
    // Whole tempos from 118 to 131.
    const double bpm = 118.0 + std::floor(unit(random) * 14.0);
    const double playedBeats = std::round(secondsPerTrack * bpm / 60.0);
    // The audio outlasts the end cue by the transition and 16 spare beats. For 180 s at 120 bpm,
    // 360 beats are played, the end cue is 376, the transition ends at 408 and the audio has 424
    // beats.
    const auto beats = static_cast<std::int32_t>(playedBeats + introBeats + transitionBeats + 16.0);
    AudioShape audio;
    audio.bpm = bpm;
    audio.beats = beats;
    audio.firstBeatTime = 0.05 + unit(random) * 0.2;
    audio.beatTimes.reserve(static_cast<std::size_t>(beats));
    for (std::int32_t b = 0; b < beats; ++b) {
      // The wobble is at most 2 ms either way, far less than a beat, so the times keep rising.
      audio.beatTimes.push_back(audio.firstBeatTime + b * 60.0 / bpm + (unit(random) - 0.5) * 0.004);
    }
    if (i % 5 == 3) {
      // The time is read from the wobbled grid, so the tempo point's time and beat number agree.
      const double middle = audio.beatTimes[static_cast<std::size_t>(beats / 2)];
      audio.bpmLine = {{0.0, 0, bpm}, {middle, beats / 2, bpm + 2.0}};
    }
    records.addAudio("audio" + index, audio);

    TrackShape track;
    track.startCue = i == 0 ? 0.0 : introBeats;
    track.endCue = introBeats + playedBeats;
    if (i % 7 == 6) track.mixBpm = bpm + 1.0;
    const std::string key = "track" + index;
    json& mixData = records.addMixTrack(key, "audio" + index, track);
    if (i % 4 == 1) mixData["BPMFollowsGroove"] = 2;
    trackKeys.push_back(key);

    if (i + 1 < tracks) {
      json& transition = records.addTransition("fx" + index, key, transitionBeats, transitionItems(i));
      // Anchored at the track's end cue, as the application writes a transition: its effects run
      // over the transition, not over the track's first beats.
      transition["mixTrackAnchor"] = 1;
      if (i % 8 == 5) transition["tempoMultiplier"] = -1;
      if (i % 9 == 7) {
        transition["bpmLineMode"] = 2;
        transition["bpmLineNoSyncSplit"] = 2;
      }
    }
    if (i % 2 == 0) {
      const json items = i % 4 == 0 ? json::array({effectItem("AE_LowPass_Filter")})
                                    : json::array({effectItem("AE_ScratchBabyE"), effectItem("AE_LowPass_Filter")});
      records.addTrackEffect("te" + index, key, 32.0 + (i % 3) * 8.0, 16.0, items);
    }
  }

  for (std::int32_t j = 0; j < shape.jingles; ++j) {
    const std::string index = std::to_string(j);
    AudioShape audio;
    audio.bpm = 124.0;
    audio.beats = 16;
    records.addAudio("jingleAudio" + index, audio);
    TrackShape clip;
    clip.channel = 2 + j % 3;
    json& jingle = records.addJingle("jingle" + index, "jingleMix" + index, "jingleAudio" + index, clip);
    if (j % 2 == 1) jingle["repeatCount"] = 2;
    // Tied to a timeline cue of its track, as the application saves a jingle dropped on a track.
    const std::string& trackKey = trackKeys[static_cast<std::size_t>(j * 5 % tracks)];
    const std::string cueKey = trackKey + "/jingle" + index;
    records.record(model::Table::mixData, trackKey)["cueData"]["systemCuePoints"].push_back(
        {{"beat", 48 + 16 * (j % 3)}, {"type", 4}, {"cueKey", cueKey}});
    json& mixData = records.record(model::Table::mixData, "jingleMix" + index);
    mixData["linkMixRecordKey"] = trackKey;
    // This must be the same key as the cue pushed on the track above, because the link finds the
    // cue by it.
    mixData["linkMixRecordCueKey"] = cueKey;
  }
  return records;
}

}  // namespace tessaro::audio_engine::timeline::fixtures
