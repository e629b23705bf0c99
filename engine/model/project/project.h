#pragma once
// The read-only project built from one snapshot: copies of every record's data with every key
// reference resolved into a direct link, and the project's diagnostics in field order.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/records/audio_record.h"
#include "engine/model/records/automation_record.h"
#include "engine/model/effects/effect_record.h"
#include "engine/model/records/jingle_record.h"
#include "engine/model/records/mix_data_record.h"
#include "engine/model/records/project_record.h"
#include "engine/model/store/snapshot.h"

namespace tessaro::audio_engine::model {

// Node-based and ordered byte-wise like the snapshot's tables: entries never move, so links into
// them stay valid for the project's whole life.
template <class Data>
using ProjectMap = std::map<std::string, Data, std::less<>>;

struct Project : ProjectSettings {
  std::uint64_t revision = 0;
  std::vector<const MixData*> resolvedMixList;
  std::vector<const Jingle*> resolvedJingleList;
  // One link per record of the table, in key order.
  std::vector<const Effect*> autoEffects;
  std::vector<const Effect*> trackEffects;
  ProjectMap<MixData> mixData;
  ProjectMap<Jingle> jingles;
  // One map per effect table, so that an automatic effect and a track effect with the same key are
  // both kept.
  ProjectMap<Effect> autoEffectMap;
  ProjectMap<Effect> trackEffectMap;
  ProjectMap<Automation> automations;
  ProjectMap<BeatData> trackStructures;
  ProjectMap<Audio> audio;
  std::vector<std::string> diagnostics;

  Project() = default;
  // Links point into the project itself.
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // The audio entry named by the mix track's libraryKey, or none.
  const Audio* audioOf(const MixData& mixTrack) const;
  // True when a plug-in effect of vstListEffects or vstListMaster runs on at least one channel.
  bool usesPlugins() const;
};

// Throws InvalidRecords when the snapshot has no project record, or when an effect record or the
// project record carries a failure text. Missing references are diagnostics, never failures.
std::shared_ptr<const Project> buildProject(const Snapshot& snapshot);

}  // namespace tessaro::audio_engine::model
