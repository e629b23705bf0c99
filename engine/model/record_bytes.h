#pragma once
// Estimated heap bytes of a record for the memory report: the record itself, every text long
// enough to live on the heap, and every vector's storage. Nothing but the report depends on it.
#include <cstdint>

#include "engine/model/audio_record.h"
#include "engine/model/automation_record.h"
#include "engine/model/effect_record.h"
#include "engine/model/jingle_record.h"
#include "engine/model/mix_data_record.h"
#include "engine/model/project_record.h"
#include "engine/model/structure_record.h"

namespace tessaro::audio_engine::model {

std::uint64_t estimatedBytes(const ProjectRecord& record);
std::uint64_t estimatedBytes(const MixDataRecord& record);
std::uint64_t estimatedBytes(const AutomationRecord& record);
std::uint64_t estimatedBytes(const StructureRecord& record);
std::uint64_t estimatedBytes(const JingleRecord& record);
std::uint64_t estimatedBytes(const EffectRecord& record);
std::uint64_t estimatedBytes(const AudioRecord& record);

}  // namespace tessaro::audio_engine::model
