/*
 * Builds a clip's working state from its mixData, audio and optional jingle records, and answers
 * questions about its beats, tempo and length. The constructor copies the beat grid, mix map and
 * cues, then fills gaps and repairs values in a fixed order, since later steps read what earlier
 * ones complete. Several of these repairs are reported to the mix. The mix map ends in an entry of
 * zero length, on which the beat counts rely. Repeats of a sample are limited first by the mix's
 * bound and again by limitRepeats.
 */
#include "engine/timeline/clips/clip_timeline.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline_caches.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

bool isValidBpm(double bpm) { return std::isfinite(bpm) && bpm >= 20 && bpm <= 500; }

// Turns NaN into 0, so that a missing number cannot spread through later arithmetic.
double zeroOrValue(double value) { return value == 0 || std::isnan(value) ? 0.0 : value; }

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The mixData "beatQuantize" rule of sample clips: 0 no, 1 yes, other values the audio's.
bool mixDataQuantizes(const model::MixData& mixData, const model::Audio& audio) {
  if (mixData.beatQuantize == 0) return false;
  if (mixData.beatQuantize == 1) return true;
  return audio.beatQuantize;
}

}  // namespace

// A bpm outside 20 to 500, or not finite, counts as 120, which gives 0.5 seconds.
double secondsPerBeatOfBpm(double bpm) { return 60.0 / (isValidBpm(bpm) ? bpm : 120.0); }

ClipTimeline::ClipTimeline(MixTimeline& mix, const model::MixData& mixData, const model::Audio& audio,
                           const model::Jingle* jingle, std::string key, std::int32_t index)
    : mix_(&mix), mixData_(&mixData), audio_(&audio), jingle_(jingle), key_(std::move(key)), index_(index),
      caches_(std::make_unique<Caches>()) {
  const model::BeatData* grid = mixData.resolvedBeatData;
  if (grid != nullptr && grid->beats && !grid->beats->empty()) {
    // One place more than the grid has, for the end beat.
    beats.reserve(grid->beats->size() + 1);
    for (const model::Beat& beat : *grid->beats) beats.push_back({beat.nr, beat.time, beat.type, beat.phraseNr});
  } else {
    mix.report("mixData/" + mixData.key + " has no beat grid; the app would analyse the audio for one");
  }
  mixMap = mixData.mixMap;
  cues.reserve(mixData.systemCuePoints.size() + 2);
  for (const model::CuePoint& cue : mixData.systemCuePoints) cues.push_back({cue.beat, cue.type, cue.cueKey});
  unquantizedStartTime = mixData.unquantizedStartTime;
  unquantizedEndTime = mixData.unquantizedEndTime;
  for (const model::Automation* automation : mixData.resolvedAutomations) {
    // The first automation of the bpm control wins; further ones are ignored.
    if (automation != nullptr && automation->controlName == "bpm") {
      bpmAutomation = automation;
      break;
    }
  }
  // The order matters: the default cues count the beats before the end beat is added, the map
  // repair reads beat lengths up to that end beat, and the repeat limit and the unquantized times
  // need the repaired map.
  buildDefaultCues();
  appendEndBeat();
  repairMixMap();
  if (isSample()) {
    // Placement limits the repeats by the mix they play over; until then by the mix's bound.
    repeatCount = std::min(jingle->repeatCount, (maxMixBeats - 1.0) / std::max(mixMapBeats(), 1));
    repairUnquantizedTimes();
  }
}

ClipTimeline::~ClipTimeline() = default;

void ClipTimeline::buildDefaultCues() {
  if (isSample()) {
    // A sample only fills its missing first two cues from the audio and may end up with fewer; the
    // other clips leave this method with at least two.
    for (std::size_t i = cues.size(); i < 2 && i < audio_->systemCuePoints.size(); ++i) {
      cues.push_back({audio_->systemCuePoints[i].beat, audio_->systemCuePoints[i].type, ""});
    }
    return;
  }
  if (cues.size() < 2) takeCuesFromBeatGrids();
  const double mapCount = static_cast<double>(mixMap.size());
  const double count = std::max(mapCount, static_cast<double>(beats.size()));
  if (cues.empty()) cues.push_back({0, 0, ""});
  // The end cue defaults to 64 beats before the end: 136 for 200 beats, and 1 for a clip of 40.
  if (cues.size() < 2) cues.push_back({jsmath::max(count - 64, 1), 0, ""});
  Cue& end = cues[1];
  // An end beat of -1 stands for an unset cue and gets the same default, held within the mix map.
  if (end.beat == -1) end.beat = jsmath::min(mapCount - 1, jsmath::max(jsmath::round(jsmath::max(count - 64, 1)), 0));
  if (count <= end.beat) end.beat = jsmath::min(mapCount - 1, jsmath::max(jsmath::round(count - 1), 0));
  // Before its first beat the clip plays silence: at most its own length of it, so that one cue
  // cannot stretch the mix over millions of silent beats.
  const double ownLength = std::max(count, 1.0);
  if (cues[0].beat < -ownLength) {
    cues[0].beat = -ownLength;
    mix_->report("mixData/" + mixData_->key +
                 " has a start cue more than its own length before its first beat; the engine starts it there");
  }
  int plainCues = 0;
  for (Cue& cue : cues) {
    if (cue.type != 0) continue;
    // Only the first two cues of type 0 keep that type.
    if (++plainCues > 2) cue.type = 999;
  }
}

void ClipTimeline::takeCuesFromBeatGrids() {
  const std::string& source = mixData_->beatDataSource.empty() ? audio_->beatDataSource : mixData_->beatDataSource;
  // A manual source takes no cues from the grids.
  if (startsWith(source, "manual")) return;
  const auto lastBeat = static_cast<std::int64_t>(beats.size()) - 1;
  const auto acceptable = [&](const model::BeatGrid& grid) {
    // A range over all beats says nothing about where to mix, so it is refused for audio longer
    // than 180 seconds.
    const bool wholeGrid = grid.startAnchorIx == 0 && grid.endAnchorIx == lastBeat;
    return grid.startAnchorIx >= 0 && grid.startAnchorIx < grid.endAnchorIx && grid.endAnchorIx <= lastBeat &&
           !(wholeGrid && audio_->duration > 180);
  };
  const std::vector<model::BeatGrid>& grids = audio_->beatGrids;
  const auto named = source.empty() ? grids.end()
                                    : std::find_if(grids.begin(), grids.end(), [&](const model::BeatGrid& grid) {
                                        return grid.beatDataSource == source;
                                      });
  // When the named grid exists but is not acceptable, no other grid replaces it; the first
  // acceptable one is searched only when no grid has the name.
  const auto range = named != grids.end() ? (acceptable(*named) ? named : grids.end())
                                          : std::find_if(grids.begin(), grids.end(), acceptable);
  if (range == grids.end()) return;
  if (cues.empty()) cues.push_back({static_cast<double>(range->startAnchorIx), 0, ""});
  if (cues.size() < 2) cues.push_back({static_cast<double>(range->endAnchorIx), 0, ""});
}

void ClipTimeline::appendEndBeat() {
  // A grid that already has its end beat is left alone, so there is never a second one.
  if (beats.empty() || beats.back().kind == Beat::endBeatKind) return;
  const Beat last = beats.back();
  // The last beat is taken to be as long as the one before it: beats at 0, 0.5 and 1.0 put the end
  // beat at 1.5. With fewer than three beats the audio's bpm gives the length.
  const double interval =
      beats.size() >= 3 ? last.time - beats[beats.size() - 2].time : secondsPerBeatOfBpm(audio_->bpm);
  beats.push_back({last.number + 1, last.time + interval, Beat::endBeatKind, last.carried});
}

void ClipTimeline::repairMixMap() {
  const double end = audioDuration();
  const auto lastBeat = static_cast<std::int32_t>(beats.size()) - 1;
  if (mixMap.empty()) {
    mix_->report("mixData/" + mixData_->key + " has no mix map; rebuilt from its beat grid (cues are not re-timed)");
    if (beats.size() >= 2) {
      // Each entry lasts until the next beat, so the last beat only closes the one before it.
      for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        if (beats[i].kind == Beat::endBeatKind) continue;
        mixMap.push_back({beats[i].time, beats[i + 1].time - beats[i].time, static_cast<std::int32_t>(i)});
      }
    }
  }
  // The closing entry of length 0 sits at the audio's end; mixMapBeats leaves it out of its count.
  if (mixMap.empty() || mixMap.back().duration != 0) mixMap.push_back({end, 0, lastBeat});
  for (MixMapEntry& entry : mixMap) {
    // A beat longer than 10 seconds is taken as broken and gets its length from the beat grid, or
    // from the bpm if the grid's interval is no better.
    if (!(entry.duration > 10)) continue;
    const std::int32_t beat = entry.trackBeatIx;
    const double interval =
        beat >= 0 && beat < lastBeat ? beats[static_cast<std::size_t>(beat) + 1].time - beats[static_cast<std::size_t>(beat)].time
                                     : 0.0;
    entry.duration = interval > 0 && interval <= 10 ? interval : secondsPerBeatOfBpm(audio_->bpm);
  }
}

// For clips with a jingle only. It starts again from the jingle's own count, so a later call can
// also raise the limit. A sample of 8 beats with 20 beats of mix left gets 2.5 repeats, and at
// least one repeat stays in any case.
void ClipTimeline::limitRepeats(double restOfMix) {
  repeatCount = jingle_->repeatCount;
  if (!(repeatCount > 1)) return;
  const double beats = std::max(mixMapBeats(), 1);
  const double mixLimit = (maxMixBeats - 1.0) / beats;
  const double restLimit = std::max(restOfMix / beats, 1.0);
  if (repeatCount > restLimit && restLimit < mixLimit) {
    repeatCount = restLimit;
    mix_->report("jingles/" + jingle_->key +
                 " repeats for longer than the rest of the mix; the engine stops its repeats there");
  } else if (repeatCount > mixLimit) {
    repeatCount = mixLimit;
    mix_->report("jingles/" + jingle_->key + " repeats for more than " + std::to_string(maxMixBeats) +
                 " beats; the engine stops its repeats there");
  }
}

void ClipTimeline::repairUnquantizedTimes() {
  const double duration = audioDuration();
  if (jingle_->type == 11) {
    // For this type, an end of at most 2.05 seconds is cleared when the audio runs more than a
    // second past it.
    if (unquantizedStartTime == 0 && unquantizedEndTime > 0 && unquantizedEndTime <= 2.05 &&
        duration > unquantizedEndTime + 1) {
      unquantizedEndTime = 0;
    }
    return;
  }
  if (mixDataQuantizes(*mixData_, *audio_) || unquantizedStartTime != 0 || unquantizedEndTime != 0 ||
      mixMap.size() <= 1) {
    return;
  }
  const double first = mixMap.front().time;
  if (!std::isfinite(first)) return;
  // The last entry is the closing one, so the audible end comes from the entry before it. Entries
  // at 2.0 and 2.5 of 0.5 seconds each give the range 2.0 to 3.0.
  const MixMapEntry& beforeLast = mixMap[mixMap.size() - 2];
  const double last = beforeLast.time + beforeLast.duration;
  if (std::isfinite(last) && first < last && !(std::fabs(first) < 0.001 && std::fabs(last) < 0.001)) {
    unquantizedStartTime = jsmath::max(first, 0);
    unquantizedEndTime = jsmath::max(last, unquantizedStartTime);
  }
}

double ClipTimeline::bpm() const { return isValidBpm(audio_->bpm) ? audio_->bpm : 120.0; }

double ClipTimeline::audioBpm() const {
  const std::vector<model::BpmPoint>& line = audio_->bpmLine;
  // A tempo line that holds one constant value takes precedence over the audio's bpm.
  if (line.size() == 1 || (line.size() == 2 && line[0].value == line[1].value)) return line[0].value;
  return bpm();
}

std::int32_t ClipTimeline::mixMapBeats() const {
  if (mixMap.empty()) return 0;
  const auto count = static_cast<std::int32_t>(mixMap.size());
  return mixMap.back().duration <= 0 ? count - 1 : count;
}

std::int32_t ClipTimeline::beatCount() const {
  const std::int32_t mapped = mixMapBeats();
  if (!(repeatCount > 1)) return mapped + 1;
  // The extra beat is the closing one: 8 mapped beats at 2.5 repeats give 21. The cast clamps
  // counts too large for 32 bits.
  return core::saturatingCast<std::int32_t>(jsmath::round(mapped * repeatCount) + 1);
}

double ClipTimeline::audioDuration() const { return zeroOrValue(audio_->duration); }

double ClipTimeline::offBeatOffset() const { return zeroOrValue(mixData_->offBeatOffset); }

std::int32_t ClipTimeline::zeroBeatIndex() const {
  const auto zero = std::find_if(beats.begin(), beats.end(), [](const Beat& beat) { return beat.number == 0; });
  const std::int32_t beatIndex = zero == beats.end() ? -1 : static_cast<std::int32_t>(zero - beats.begin());
  const auto entry = std::find_if(mixMap.begin(), mixMap.end(),
                                  [&](const MixMapEntry& e) { return e.trackBeatIx == beatIndex; });
  // A match on the closing entry counts as not found, as no beat plays there.
  if (entry == mixMap.end() || entry + 1 == mixMap.end()) return 0;
  return static_cast<std::int32_t>(entry - mixMap.begin());
}

bool ClipTimeline::isQuantized() const {
  // Clips on the lane numbered laneCount do not follow the beat grid, unless their jingle is
  // local.
  if (lane == mix_->laneCount() && !(jingle_ != nullptr && jingle_->isLocal)) return false;
  if (!isSample()) return audio_->beatQuantize;
  return mixDataQuantizes(*mixData_, *audio_);
}

void ClipTimeline::setCue(std::size_t index, double beat) {
  // Cues created to fill a gap get beat -1, the value for an unset cue.
  if (cues.size() < index + 1) cues.resize(index + 1, Cue{-1, 0, ""});
  cues[index].beat = beat;
  cues[index].type = 0;
}

void ClipTimeline::resetCaches() { *caches_ = Caches(); }

bool ClipTimeline::frozen() const { return mix_->isFinalised(); }

}  // namespace tessaro::audio_engine::timeline::runtime
