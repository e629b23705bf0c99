/*
 * Keeps the JSON records of a test project in a map and, beside it, a list of their ids in the
 * order of first creation. The add helpers fill records through record() and hand back references,
 * so a test can edit fields afterwards. Mix tracks and jingles derive their cues and mix map from
 * the audio record as it stands at the call, so the audio has to be added, and its grid edited,
 * before them. changeSet() then turns the records into text in list order, and build() passes that
 * through a fresh store to the model.
 */
#include "engine/timeline/tests/project_records.h"

#include <algorithm>

#include "engine/model/store/record_store.h"

namespace tessaro::audio_engine::timeline::fixtures {
namespace {

std::vector<double> beatTimesOf(const AudioShape& shape) {
  if (!shape.beatTimes.empty()) return shape.beatTimes;
  std::vector<double> times;
  // A negative count has to become 0 here, since the cast to an unsigned size would turn it into a
  // huge reservation.
  times.reserve(static_cast<std::size_t>(std::max(shape.beats, 0)));
  // Each time is computed from the index, so rounding does not add up: at 125 bpm from 0, beat 39
  // lies at 39 * 60 / 125 = 18.72 s.
  for (std::int32_t i = 0; i < shape.beats; ++i) times.push_back(shape.firstBeatTime + i * 60.0 / shape.bpm);
  return times;
}

json cue(double beat, const std::string& key) { return {{"beat", beat}, {"type", 0}, {"cueKey", key}}; }

}  // namespace

json effectItem(const std::string& name, const json& params) {
  return {{"effectName", name}, {"effectParams", params}};
}

ProjectRecords::ProjectRecords() {
  project() = {{"mixList", json::array()}, {"jingleList", json::array()}};
}

json& ProjectRecords::project() { return record(model::Table::project, "project"); }

json& ProjectRecords::record(model::Table table, const std::string& key) {
  const auto id = std::make_pair(table, key);
  auto found = records_.find(id);
  if (found == records_.end()) {
    // The id is listed just once, when the record is made; refilling a record later keeps its
    // place. Map nodes do not move, so references handed out earlier survive further insertions
    // until their own record is removed.
    order_.push_back(id);
    found = records_.emplace(id, json::object()).first;
  }
  return found->second;
}

bool ProjectRecords::has(model::Table table, const std::string& key) const {
  return records_.count({table, key}) != 0;
}

void ProjectRecords::remove(model::Table table, const std::string& key) {
  const auto id = std::make_pair(table, key);
  records_.erase(id);
  // The id must leave the list too, because changeSet() looks up each listed id with at(), which
  // throws on a missing record. Keys held in "mixList" or in other records stay as they are.
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

json& ProjectRecords::addAudio(const std::string& key, const AudioShape& shape) {
  const std::vector<double> times = beatTimesOf(shape);
  json beats = json::array();
  for (std::size_t i = 0; i < times.size(); ++i) {
    beats.push_back({{"nr", static_cast<std::int32_t>(i)}, {"time", times[i]}, {"type", 0}, {"phraseNr", 0}});
  }
  // The last beat has no successor, so its length comes from bpm even when beatTimes gave the
  // grid: 40 beats at 125 bpm end at 18.72 + 0.48 = 19.2 s.
  const double lastEnd = times.empty() ? 0.0 : times.back() + 60.0 / shape.bpm;
  json& audio = record(model::Table::audio, key);
  audio = {{"bpm", shape.bpm},
           {"duration", shape.duration < 0 ? lastEnd : shape.duration},
           {"beatQuantize", true},
           {"beatData", std::move(beats)}};
  if (!shape.bpmLine.empty()) {
    json line = json::array();
    for (const model::BpmPoint& point : shape.bpmLine) {
      line.push_back({{"time", point.time}, {"beatNr", point.beatNr}, {"value", point.value}});
    }
    audio["bpmLine"] = std::move(line);
  }
  return audio;
}

json& ProjectRecords::addMixTrack(const std::string& key, const std::string& audioKey, const TrackShape& shape) {
  json& track = record(model::Table::mixData, key);
  track = {{"libraryKey", audioKey}, {"channel", shape.channel}, {"mixBpm", shape.mixBpm}};
  // A mix track on an audio that has no record keeps its reference and gets no mix map.
  const auto audio = records_.find({model::Table::audio, audioKey});
  // A named object, because audioRecord is a reference and may refer to it for the rest of the
  // method. With it the defaults below apply: no beats and 120 bpm.
  const json none = json::object();
  const json& audioRecord = audio != records_.end() ? audio->second : none;
  const json beats = audioRecord.value("beatData", json::array());
  const double bpm = audioRecord.value("bpm", 120.0);
  if (shape.mixMap) {
    json map = json::array();
    for (std::size_t i = 0; i < beats.size(); ++i) {
      const double time = beats[i].at("time").get<double>();
      // Durations follow the gaps between beats, so an uneven grid gives uneven entries.
      const double duration = i + 1 < beats.size() ? beats[i + 1].at("time").get<double>() - time : 60.0 / bpm;
      map.push_back({{"time", time}, {"duration", duration}, {"trackBeatIx", static_cast<std::int32_t>(i)}});
    }
    track["mixMap"] = std::move(map);
  }
  json cues = json::array();
  if (shape.startCue) cues.push_back(cue(*shape.startCue, key + "/start"));
  if (shape.endCue) {
    // Converted before subtracting, so an empty grid gives -1 and not a wrapped unsigned value.
    const double lastBeat = static_cast<double>(beats.size()) - 1.0;
    // For 40 beats the default end cue is 39 - 16 = 23; for 16 beats, 15 - 16 = -1 is raised to 1.
    cues.push_back(cue(*shape.endCue == -1.0 ? std::max(1.0, lastBeat - 16.0) : *shape.endCue, key + "/end"));
  }
  track["cueData"] = {{"systemCuePoints", std::move(cues)}};
  project()["mixList"].push_back(key);
  return track;
}

json& ProjectRecords::addJingle(const std::string& key, const std::string& mixDataKey, const std::string& audioKey,
                                const TrackShape& shape) {
  addMixTrack(mixDataKey, audioKey, shape);
  json& mixList = project()["mixList"];
  // Takes back the key that addMixTrack has just appended, which is why nothing may be added to
  // the list in between.
  mixList.erase(mixList.size() - 1);
  json& jingle = record(model::Table::jingles, key);
  jingle = {{"mixDataKey", mixDataKey}, {"type", 0}, {"repeatCount", 1}};
  project()["jingleList"].push_back(key);
  return jingle;
}

json& ProjectRecords::addTransition(const std::string& key, const std::string& fromTrackKey, double duration,
                                    const json& effects) {
  json& effect = record(model::Table::autoEffects, key);
  effect = {{"mixTrackKey", fromTrackKey}, {"duration", duration}, {"effectOffset", 0}, {"effects", effects}};
  return effect;
}

json& ProjectRecords::addTrackEffect(const std::string& key, const std::string& clipKey, double offset,
                                     double duration, const json& effects) {
  json& effect = record(model::Table::trackEffects, key);
  effect = {{"mixTrackKey", clipKey}, {"effectOffset", offset}, {"duration", duration}, {"effects", effects}};
  return effect;
}

json& ProjectRecords::addAutomation(const std::string& key, const std::string& mixDataKey,
                                    const std::string& controlName,
                                    const std::vector<std::pair<double, double>>& points) {
  json& automation = record(model::Table::automations, key);
  json list = json::array();
  for (const auto& [time, value] : points) list.push_back({{"time", time}, {"value", value}});
  automation = {{"controlName", controlName}, {"points", std::move(list)}};
  // On a record without the field, push_back turns the new null value into an array. Call this
  // after addMixTrack, which replaces the whole mixData record and would drop the list.
  record(model::Table::mixData, mixDataKey)["automations"].push_back(key);
  return automation;
}

model::ChangeSet ProjectRecords::changeSet() const {
  model::ChangeSet changes;
  changes.upserts.reserve(order_.size());
  for (const auto& id : order_) {
    model::RecordUpsert upsert;
    upsert.table = id.first;
    upsert.key = id.second;
    upsert.recordText = records_.at(id).dump();
    changes.upserts.push_back(std::move(upsert));
  }
  return changes;
}

std::shared_ptr<const model::Project> ProjectRecords::build() const {
  // A new store per call keeps builds independent, so a test can edit records and build again.
  model::RecordStore store;
  store.load(changeSet());
  return model::buildProject(*store.snapshot());
}

}  // namespace tessaro::audio_engine::timeline::fixtures
