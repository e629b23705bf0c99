#pragma once
// Estimated heap bytes of a record for the memory report: the record itself, every text long
// enough to live on the heap, and every vector's storage. Nothing but the report depends on it.
#include <cstdint>

#include "engine/model/records/audio_record.h"
#include "engine/model/records/automation_record.h"
#include "engine/model/effects/effect_record.h"
#include "engine/model/records/jingle_record.h"
#include "engine/model/records/mix_data_record.h"
#include "engine/model/records/project_record.h"
#include "engine/model/records/structure_record.h"

namespace tessaro::audio_engine::model {

std::uint64_t estimatedBytes(const ProjectRecord& record);
std::uint64_t estimatedBytes(const MixDataRecord& record);
std::uint64_t estimatedBytes(const AutomationRecord& record);
std::uint64_t estimatedBytes(const StructureRecord& record);
std::uint64_t estimatedBytes(const JingleRecord& record);
std::uint64_t estimatedBytes(const EffectRecord& record);
std::uint64_t estimatedBytes(const AudioRecord& record);

}  // namespace tessaro::audio_engine::model
