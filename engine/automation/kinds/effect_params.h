#pragma once
// Readers over an auto-effect item's parameters: the instance's parameter set built from them and
// its kind's field table, and the few item parameters read directly.
#include <span>
#include <string_view>

#include "engine/automation/kinds/field.h"
#include "engine/automation/kinds/params.h"
#include "engine/model/effects/effect_record.h"

namespace tessaro::audio_engine::automation::detail {

// One value per row of the table: the item's number, 1 or 0 for a boolean, else the row's default;
// whole rows are truncated as JavaScript's ToInt32 does.
Params makeParams(std::span<const model::EffectParam> parameters, FieldTable fields);

// The first parameter of that name (exact, case-sensitive), or null.
const model::ParamValue* findEffectParam(std::span<const model::EffectParam> parameters, std::string_view name);

// A "scratchProfile" text "professional", or a "scratchDurationBeats" number above 0.
bool isProfessionalScratch(std::span<const model::EffectParam> parameters);

// The beats a fade of the kind's "type" spans: 4 without a type row; type 6 the "beats" row (NaN
// without one); other odd types 8, even types 4.
double beatsOfType(const Params& params);

}  // namespace tessaro::audio_engine::automation::detail
