#pragma once
// The Rubber Band option word of a clip's re-pitch settings.
#include <cstdint>

#include "engine/model/records/mix_data_record.h"

namespace tessaro::audio_engine::schedule {

// OptionEngineFiner always, then each setting's option bits added in.
std::uint64_t stretcherOptions(const model::RepitchSettings& settings);

}  // namespace tessaro::audio_engine::schedule
