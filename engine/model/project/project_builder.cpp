/*
 * Turns a snapshot into a linked project. build copies the records of each table into the
 * project's maps, looks up the keys they hold through findIn and stores the hits as plain pointers
 * into those maps. Referenced tables are filled first and the project record comes last, so a
 * lookup meets a complete table. A missing automation, track or list entry adds a diagnostic text
 * and the build goes on, whereas a failure text on an effect or the project record throws
 * InvalidRecords.
 */
#include "engine/model/project/project_builder.h"

#include <algorithm>

#include "engine/model/store/invalid_records.h"

namespace tessaro::audio_engine::model {
namespace {

// The map's transparent std::less<> lets a string_view be looked up without building a
// std::string. The pointer stays valid while later entries are added, since std::map nodes do not
// move.
template <class Data>
const Data* findIn(const ProjectMap<Data>& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// count is a position in the record's text list, not a number of texts to add, and next_ only
// moves forward, so no text is copied twice. With 4 texts and marks 1 and 3, upToMark(0) copies
// text 0, upToMark(1) texts 1 and 2, and rest text 3.
void ProjectBuilder::Texts::upTo(std::size_t count) {
  count = std::min(count, record_.texts.size());
  for (; next_ < count; ++next_) out_.push_back(record_.texts[next_]);
}

void ProjectBuilder::Texts::upToMark(std::size_t mark) { upTo(record_.marks[mark]); }

void ProjectBuilder::Texts::rest() { upTo(record_.texts.size()); }

ProjectBuilder::ProjectBuilder(const Snapshot& snapshot) : snapshot_(snapshot), project_(std::make_shared<Project>()) {}

std::shared_ptr<const Project> ProjectBuilder::build() {
  const std::shared_ptr<const ProjectRecord> projectRecord = snapshot_.projectRecord();
  if (!projectRecord) throw InvalidRecords("the snapshot has no project record");
  project_->revision = snapshot_.revision;
  addAutomations();
  addTrackStructures();
  addAudio();
  for (const auto& [key, record] : *snapshot_.mixData) addMixData(*record);
  for (const auto& [key, record] : *snapshot_.jingles) addJingle(*record);
  for (const auto& [key, record] : *snapshot_.autoEffects) addEffect(*record, false);
  for (const auto& [key, record] : *snapshot_.trackEffects) addEffect(*record, true);
  addProjectRecord(*projectRecord);
  // Hands the only reference over as a const project and leaves project_ null, so a builder can
  // build once.
  return std::move(project_);
}

void ProjectBuilder::addAutomations() {
  for (const auto& [key, record] : *snapshot_.automations) {
    Texts(record->diagnostics, project_->diagnostics).rest();
    project_->automations.emplace(key, static_cast<const Automation&>(*record));
  }
}

void ProjectBuilder::addTrackStructures() {
  for (const auto& [key, record] : *snapshot_.trackStructures) {
    Texts(record->diagnostics, project_->diagnostics).rest();
    project_->trackStructures.emplace(key, static_cast<const BeatData&>(*record));
  }
}

void ProjectBuilder::addAudio() {
  for (const auto& [key, record] : *snapshot_.audio) {
    Texts(record->diagnostics, project_->diagnostics).rest();
    // The fallback link points at the beatData inside this very entry, so the audio must sit in
    // the map before the address is taken. A missing structure adds no text here.
    Audio& audio = project_->audio.emplace(key, static_cast<const Audio&>(*record)).first->second;
    const BeatData* structure = findIn(project_->trackStructures, audio.structureKey);
    audio.resolvedBeatData = structure ? structure : &audio.beatData;
  }
}

// Links follow the order of the keys, but a missing key leaves no gap, so positions need not
// match. Keys a, x, b with x missing give links to a and b and one text.
std::vector<const Automation*> ProjectBuilder::resolveAutomations(const std::vector<std::string>& keys,
                                                                   std::string_view label) {
  std::vector<const Automation*> links;
  links.reserve(keys.size());
  for (const std::string& key : keys) {
    if (const Automation* automation = findIn(project_->automations, key)) {
      links.push_back(automation);
    } else {
      addText(std::string(label) + " references missing automation " + key);
    }
  }
  return links;
}

// Tries a non-empty structure under the mix track's key, then the structure of the audio's first
// beat grid with the chosen source, then the audio's resolvedBeatData. A source set on the mix
// track wins over the audio's. Null means the track has neither beats of its own nor an audio
// entry.
const BeatData* ProjectBuilder::resolveBeatData(const MixData& mixTrack, const Audio* audio) const {
  const BeatData* own = findIn(project_->trackStructures, mixTrack.key);
  if (own && own->beats && !own->beats->empty()) return own;
  if (!audio) return nullptr;
  const std::string& source = mixTrack.beatDataSource.empty() ? audio->beatDataSource : mixTrack.beatDataSource;
  if (source.empty()) return audio->resolvedBeatData;
  const auto grid = std::find_if(audio->beatGrids.begin(), audio->beatGrids.end(),
                                 [&](const BeatGrid& g) { return g.beatDataSource == source; });
  if (grid != audio->beatGrids.end() && !grid->trackStructureKey.empty()) {
    if (const BeatData* structure = findIn(project_->trackStructures, grid->trackStructureKey)) return structure;
  }
  return audio->resolvedBeatData;
}

void ProjectBuilder::addMixData(const MixDataRecord& record) {
  const std::string label = "mixData/" + record.key;
  Texts texts(record.diagnostics, project_->diagnostics);
  texts.upToMark(1);
  MixData mixTrack = record;
  mixTrack.resolvedAutomations = resolveAutomations(mixTrack.automations, label);
  texts.upToMark(2);
  if (!mixTrack.structureKey.empty() && !findIn(project_->trackStructures, mixTrack.structureKey)) {
    addText(label + " references missing trackStructure " + mixTrack.structureKey);
  }
  const Audio* audio = mixTrack.libraryKey.empty() ? nullptr : findIn(project_->audio, mixTrack.libraryKey);
  if (!mixTrack.libraryKey.empty() && !audio) addText(label + " references missing audio " + mixTrack.libraryKey);
  mixTrack.resolvedBeatData = resolveBeatData(mixTrack, audio);
  texts.rest();
  project_->mixData.emplace(record.key, std::move(mixTrack));
}

void ProjectBuilder::addJingle(const JingleRecord& record) {
  Texts texts(record.diagnostics, project_->diagnostics);
  texts.upToMark(0);
  Jingle jingle = record;
  jingle.resolvedMixData = findIn(project_->mixData, jingle.mixDataKey);
  if (!jingle.resolvedMixData) addText("jingles/" + record.key + " references missing mixData " + jingle.mixDataKey);
  texts.rest();
  project_->jingles.emplace(record.key, std::move(jingle));
}

void ProjectBuilder::addEffect(const EffectRecord& record, bool fromTrackEffects) {
  if (!record.diagnostics.failure.empty()) throw InvalidRecords(record.diagnostics.failure);
  const std::string label = (fromTrackEffects ? "trackEffects/" : "autoEffects/") + record.key;
  Texts texts(record.diagnostics, project_->diagnostics);
  texts.upToMark(1);
  Effect effect = record;
  effect.resolvedPrimaryAutomation = resolveAutomations(effect.primaryAutomation, label);
  texts.upToMark(2);
  effect.resolvedSecondaryAutomation = resolveAutomations(effect.secondaryAutomation, label);
  texts.rest();
  // Track effects may name a mix track or a jingle, automatic effects a mix track only. An effect
  // whose track is missing is reported but still stored and linked.
  const bool trackFound = findIn(project_->mixData, effect.mixTrackKey) ||
                          (fromTrackEffects && findIn(project_->jingles, effect.mixTrackKey));
  if (!trackFound) addText(label + " references missing track " + effect.mixTrackKey);
  ProjectMap<Effect>& map = fromTrackEffects ? project_->trackEffectMap : project_->autoEffectMap;
  const Effect& entry = map.emplace(record.key, std::move(effect)).first->second;
  (fromTrackEffects ? project_->trackEffects : project_->autoEffects).push_back(&entry);
}

void ProjectBuilder::addProjectRecord(const ProjectRecord& record) {
  if (!record.diagnostics.failure.empty()) throw InvalidRecords(record.diagnostics.failure);
  // Assigns the settings base only, so the revision, tables and links collected so far stay as
  // they are.
  static_cast<ProjectSettings&>(*project_) = record;
  Texts texts(record.diagnostics, project_->diagnostics);
  texts.upToMark(0);
  for (const std::string& key : project_->mixList) {
    if (const MixData* mixTrack = findIn(project_->mixData, key)) {
      project_->resolvedMixList.push_back(mixTrack);
    } else {
      addText("project.mixList references missing mixData " + key);
    }
  }
  texts.upToMark(1);
  for (const std::string& key : project_->jingleList) {
    if (const Jingle* jingle = findIn(project_->jingles, key)) {
      project_->resolvedJingleList.push_back(jingle);
    } else {
      addText("project.jingleList references missing jingle " + key);
    }
  }
  texts.rest();
}

std::shared_ptr<const Project> buildProject(const Snapshot& snapshot) { return ProjectBuilder(snapshot).build(); }

}  // namespace tessaro::audio_engine::model
