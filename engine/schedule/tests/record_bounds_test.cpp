// Records whose single fields would make the road from records to control updates allocate without
// bound or stall: each runs the whole road (build, settle, evaluator, schedule, control updates) in
// a limited child and must come through with its diagnostic and sizes that fit the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/timeline/mix/mix_limits.h"
#include "testing/limits/limited_child.h"

namespace tessaro::audio_engine::schedule {
namespace {

using timeline::fixtures::ProjectRecords;
using testing::prepare;
using testing::tracks;

struct Case {
  const char* name;
  std::function<ProjectRecords()> records;
  std::string diagnostic;
  bool scratches = false;
  // Nothing of the records plays: the plan may be empty.
  bool silent = false;
};

// Two 32-beat tracks joined by a transition, with one field changed.
ProjectRecords twoTracks(const std::function<void(ProjectRecords&)>& craft) {
  ProjectRecords records = tracks(2);
  craft(records);
  return records;
}

// A track of 2048 beats scratched from its beat 4 for 1e9 beats: the scratch's motion spans the
// mix's bound, and every lane query of the track's beats looks into it.
ProjectRecords longScratch() {
  ProjectRecords records;
  records.addAudio("a0", {.beats = 2048})["sampleRate"] = 44100;
  records.addMixTrack("m0", "a0");
  records.addTrackEffect("s", "m0", 4, 1e9, nlohmann::json::array({timeline::fixtures::effectItem("AE_ScratchBabyE")}));
  return records;
}

// A canvas with a 32-beat jingle at beat 8 and one at beat 1e9, repeated without end and with an
// effect on it: the far one starts past the mix's bound.
ProjectRecords farCanvasClip() {
  ProjectRecords records;
  records.addAudio("a0", {.beats = 32})["sampleRate"] = 44100;
  records.addJingle("near", "jn", "a0");
  records.addJingle("far", "jf", "a0")["repeatCount"] = 1e9;
  records.addTrackEffect("e", "far", 0, 4);
  for (const auto& [key, position] : {std::pair{"jn", 8.0}, std::pair{"jf", 1e9}}) {
    records.record(model::Table::mixData, key)["linkMixRecordKey"] = "";
    records.record(model::Table::mixData, key)["absolutePosition"] = position;
  }
  records.project()["isCanvasMode"] = true;
  return records;
}

// The road over the case's records; empty when the plan holds the case's diagnostic and every size
// stays within the mix.
std::string roadOf(const Case& c) {
  const auto mix = prepare(c.records());
  ExportSchedule schedule = mix->plan();
  fillAllControlUpdates(schedule, mix->settled, mix->evaluator);

  std::vector<std::string> diagnostics = mix->settled.diagnostics;
  diagnostics.insert(diagnostics.end(), schedule.diagnostics.begin(), schedule.diagnostics.end());
  std::string failure;
  if (std::find(diagnostics.begin(), diagnostics.end(), c.diagnostic) == diagnostics.end()) {
    failure += "no diagnostic \"" + c.diagnostic + "\";";
  }
  // The crafted mixes play a few thousand beats at most, each of at most maxBeatSeconds (a lane step
  // covers its beat and a few blocks before it).
  if ((schedule.beats.empty() && !c.silent) || schedule.beats.size() > 5000) {
    failure += " " + std::to_string(schedule.beats.size()) + " beats;";
  }
  const double blocksPerBeat = std::ceil(timeline::runtime::maxBeatSeconds / schedule.blockSeconds) + 5;
  for (const BeatPlan& beat : schedule.beats) {
    for (const LaneStep& step : beat.laneSteps) {
      if (step.blockCount > blocksPerBeat) {
        failure += " beat " + std::to_string(beat.beat) + " updates " + std::to_string(step.blockCount) + " blocks;";
        break;
      }
    }
  }
  if (schedule.notes.size() > 40000) failure += " " + std::to_string(schedule.notes.size()) + " notes;";
  for (const ConversationPlan& plan : schedule.conversations) {
    if (plan.segments.size() > static_cast<std::size_t>(timeline::runtime::maxMixBeats)) {
      failure += " endless segments;";
    }
  }
  if (c.scratches && schedule.scratches.empty()) failure += " no scratch plays;";
  return failure;
}

TEST(RecordBounds, OneFieldCostsNoMoreThanTheMixItPlaysIn) {
  using nlohmann::json;
  using model::Table;
  const Case cases[] = {
      {"a negative tempo",
       [] {
         return twoTracks([](ProjectRecords& r) {
           r.record(Table::audio, "a1")["bpmLine"] = json::parse(R"([{"time":0,"beatNr":0,"value":-120}])");
         });
       },
       "mixData/m0 plays at a tempo that is not a positive number; the engine plays those beats at 120 bpm"},
      {"a mix tempo of 1e-300 bpm",
       [] { return twoTracks([](ProjectRecords& r) { r.record(Table::mixData, "m0")["mixBpm"] = 1e-300; }); },
       "mixData/m0 plays at a tempo below 4 bpm; the engine plays those beats at 4 bpm"},
      {"a transition 1e9 beats into its track",
       [] { return twoTracks([](ProjectRecords& r) { r.record(Table::autoEffects, "t0")["effectOffset"] = 1e9; }); },
       "mixData/m0 has more than 1048576 render beats; the engine renders its first 1048576"},
      {"a jingle repeated 1e9 times",
       [] { return twoTracks([](ProjectRecords& r) { r.addJingle("j", "jd", "a1")["repeatCount"] = 1e9; }); },
       "jingles/j repeats for longer than the rest of the mix; the engine stops its repeats there"},
      {"a start cue 1e9 beats before the audio",
       [] {
         return twoTracks([](ProjectRecords& r) {
           r.record(Table::mixData, "m1")["cueData"]["systemCuePoints"][0]["beat"] = -1e9;
         });
       },
       "mixData/m1 has a start cue more than its own length before its first beat; the engine starts it there"},
      {"a track effect 1e9 beats after its clip",
       [] { return twoTracks([](ProjectRecords& r) { r.addTrackEffect("e", "m1", 1e9, 4); }); },
       "trackEffects/e reaches past its clip by more than the clip's own length; the mix does not follow it there"},
      {"a scratch lasting 1e9 beats", longScratch,
       "trackEffects/s lasts more than 1048576 beats; the engine ends it there", true},
      {"a transition lasting 1e9 beats",
       [] { return twoTracks([](ProjectRecords& r) { r.record(Table::autoEffects, "t0")["duration"] = 1e9; }); },
       "autoEffects/t0 lasts more than 1048576 beats; the engine ends it there"},
      {"an offset of 1e15 beats before the first track",
       [] { return twoTracks([](ProjectRecords& r) { r.project()["trackOffset"] = 1e15; }); },
       "mixData/m0 starts past beat 1048576; the engine leaves it out", false, true},
      {"a canvas clip at beat 1e9", farCanvasClip, "jingles/far starts past beat 1048576; the engine leaves it out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tso::testing::expectWithinLimits([&] { return roadOf(c); });
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::schedule
