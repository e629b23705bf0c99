#pragma once
// One immutable revision of the eight record tables. Tables and records are shared between
// successive snapshots; a change set copies only the tables it touches.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/model/records/audio_record.h"
#include "engine/model/records/automation_record.h"
#include "engine/model/effects/effect_record.h"
#include "engine/model/records/jingle_record.h"
#include "engine/model/records/mix_data_record.h"
#include "engine/model/records/project_record.h"
#include "engine/model/records/structure_record.h"

namespace tessaro::audio_engine::model {

// Keys ordered byte-wise; lookups by text view need no string.
template <class Record>
using RecordTable = std::map<std::string, std::shared_ptr<const Record>, std::less<>>;

template <class Record>
using SharedTable = std::shared_ptr<const RecordTable<Record>>;

// The process-wide empty table of a record type, made on first use and kept until the process ends.
template <class Record>
const SharedTable<Record>& emptyTable() {
  static const SharedTable<Record>* const table = new SharedTable<Record>(std::make_shared<const RecordTable<Record>>());
  return *table;
}

struct Snapshot {
  std::uint64_t revision = 0;
  SharedTable<ProjectRecord> project = emptyTable<ProjectRecord>();
  SharedTable<MixDataRecord> mixData = emptyTable<MixDataRecord>();
  SharedTable<AutomationRecord> automations = emptyTable<AutomationRecord>();
  SharedTable<StructureRecord> trackStructures = emptyTable<StructureRecord>();
  SharedTable<JingleRecord> jingles = emptyTable<JingleRecord>();
  SharedTable<EffectRecord> autoEffects = emptyTable<EffectRecord>();
  SharedTable<EffectRecord> trackEffects = emptyTable<EffectRecord>();
  SharedTable<AudioRecord> audio = emptyTable<AudioRecord>();

  // The record under "project", or none.
  std::shared_ptr<const ProjectRecord> projectRecord() const;
};

}  // namespace tessaro::audio_engine::model
