/*
 * Turns the mixed-type parameters of an effect item into the numbers its kind reads, and derives a
 * few facts from them. The kind's field table drives the conversion, so item parameters without a
 * row are ignored, and among repeated names the first one counts.
 */
#include "engine/automation/kinds/effect_params.h"

#include <limits>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::automation::detail {

Params makeParams(std::span<const model::EffectParam> parameters, FieldTable fields) {
  Params params;
  for (const Field& field : fields) {
    double value = field.defaultValue;
    if (const model::ParamValue* found = findEffectParam(parameters, field.name)) {
      // A text value matches neither branch and leaves the default in place. Truncation comes
      // last, so it applies to defaults as well: 2.7 becomes 2.
      if (found->kind == model::ParamKind::number) {
        value = found->number;
      } else if (found->kind == model::ParamKind::boolean) {
        value = found->boolean ? 1 : 0;
      }
    }
    if (field.whole) value = jsmath::toInt32(value);
    params.set(field.name, value);
  }
  return params;
}

const model::ParamValue* findEffectParam(std::span<const model::EffectParam> parameters, std::string_view name) {
  for (const model::EffectParam& parameter : parameters) {
    if (parameter.name == name) return &parameter.value;
  }
  return nullptr;
}

bool isProfessionalScratch(std::span<const model::EffectParam> parameters) {
  const model::ParamValue* profile = findEffectParam(parameters, "scratchProfile");
  if (profile != nullptr && profile->kind == model::ParamKind::text && profile->text == "professional") return true;
  const model::ParamValue* duration = findEffectParam(parameters, "scratchDurationBeats");
  return duration != nullptr && duration->kind == model::ParamKind::number && duration->number > 0;
}

double beatsOfType(const Params& params) {
  const std::optional<double> type = params.get("type");
  if (!type) return 4;
  const std::int32_t whole = jsmath::toInt32(*type);
  // Type 6 is tested before parity, or it would count as even and give 4. Otherwise 3 gives 8 and
  // 2 gives 4; comparing with 0 also makes negative odd types give 8.
  if (whole == 6) return params.getOr("beats", std::numeric_limits<double>::quiet_NaN());
  return whole % 2 != 0 ? 8 : 4;
}

}  // namespace tessaro::audio_engine::automation::detail
