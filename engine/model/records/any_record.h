#pragma once
// One read, shared and booked record of any table. Both effect tables hold EffectRecord.
#include <memory>
#include <variant>

#include "engine/model/records/audio_record.h"
#include "engine/model/records/automation_record.h"
#include "engine/model/effects/effect_record.h"
#include "engine/model/records/jingle_record.h"
#include "engine/model/records/mix_data_record.h"
#include "engine/model/records/project_record.h"
#include "engine/model/records/structure_record.h"

namespace tessaro::audio_engine::model {

using AnyRecord = std::variant<std::shared_ptr<const ProjectRecord>, std::shared_ptr<const MixDataRecord>,
                               std::shared_ptr<const AutomationRecord>, std::shared_ptr<const StructureRecord>,
                               std::shared_ptr<const JingleRecord>, std::shared_ptr<const EffectRecord>,
                               std::shared_ptr<const AudioRecord>>;

}  // namespace tessaro::audio_engine::model
