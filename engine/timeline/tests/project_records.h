#pragma once
// The JSON records of a test project, written as the application writes them and built through the
// record store and model::buildProject, the path that real records take. Tests of the timeline, the
// schedule and the automation, and their benchmarks, start from here: the helpers write a plausible
// record, and every record stays an editable JSON value for the field a test is about.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/store/change_set.h"
#include "engine/model/project/project.h"
#include "engine/model/store/table.h"

namespace tessaro::audio_engine::timeline::fixtures {

using nlohmann::json;

// The beat grid of an audio record: `beats` beats from `firstBeatTime` at a steady `bpm`, unless
// `beatTimes` gives every beat time itself.
struct AudioShape {
  double bpm = 120.0;
  std::int32_t beats = 64;
  double firstBeatTime = 0.0;
  std::vector<double> beatTimes{};
  // Seconds; a negative value takes the end of the last beat.
  double duration = -1.0;
  // Tempo changes of the audio ("bpmLine"): {time, beatNr, value}.
  std::vector<model::BpmPoint> bpmLine{};
};

// A mix track's cues and mix map.
struct TrackShape {
  // Cue beats; none leaves the cue out. An end cue of -1 lies 16 beats before the grid's last beat.
  std::optional<double> startCue = 0.0;
  std::optional<double> endCue = -1.0;
  // One mix map entry per beat of the audio's grid; false leaves the mix map out.
  bool mixMap = true;
  double mixBpm = -1.0;
  std::int32_t channel = -1;
};

// One item of an effect record's "effects" list.
json effectItem(const std::string& name, const json& params = json::object());

class ProjectRecords {
public:
  // A project record {"mixList": [], "jingleList": []} and nothing else.
  ProjectRecords();

  json& project();
  // The record of the table under the key, made empty when absent. Records keep the order in
  // which they were first made.
  json& record(model::Table table, const std::string& key);
  bool has(model::Table table, const std::string& key) const;
  void remove(model::Table table, const std::string& key);

  // An audio record with "bpm", "duration", "beatQuantize" true and its beat grid in "beatData".
  json& addAudio(const std::string& key, const AudioShape& shape = {});
  // A mixData record on the audio with the shape's cues and mix map, appended to "mixList".
  json& addMixTrack(const std::string& key, const std::string& audioKey, const TrackShape& shape = {});
  // A mixData record as addMixTrack makes it, but not listed; then the jingles record playing it,
  // appended to "jingleList".
  json& addJingle(const std::string& key, const std::string& mixDataKey, const std::string& audioKey,
                  const TrackShape& shape = {});
  // An autoEffects record leaving the mix track `fromTrackKey`.
  json& addTransition(const std::string& key, const std::string& fromTrackKey, double duration,
                      const json& effects = json::array());
  // A trackEffects record on the clip `clipKey` (a mixData or a jingle key).
  json& addTrackEffect(const std::string& key, const std::string& clipKey, double offset, double duration,
                       const json& effects = json::array());
  // An automations record, listed in the mixData record's "automations".
  json& addAutomation(const std::string& key, const std::string& mixDataKey, const std::string& controlName,
                      const std::vector<std::pair<double, double>>& points);

  // Every record as an upsert of its JSON text, the form in which a records message brings them.
  model::ChangeSet changeSet() const;
  // Loads the records into a new store and builds the project from its snapshot.
  std::shared_ptr<const model::Project> build() const;

private:
  std::vector<std::pair<model::Table, std::string>> order_;
  std::map<std::pair<model::Table, std::string>, json> records_;
};

}  // namespace tessaro::audio_engine::timeline::fixtures
