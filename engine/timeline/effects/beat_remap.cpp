/*
 * Turns an effect's name and loosely typed parameters into a beat remap. One table tells which
 * sides a named effect remaps, the other gives the scratch effects their default pattern.
 * makeBeatRemap finds the pattern first and then reads each setting through the typed look-ups,
 * which fall back to a default when a parameter is absent or of another kind. The four names
 * without a pattern have sides but yield no remap here.
 */
#include "engine/timeline/effects/beat_remap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tessaro::audio_engine::timeline::runtime {
namespace {

struct RemapRow {
  std::string_view name;
  RemapSides sides;
};

// The row count is part of the type: an extra row without a higher count does not compile, and a
// count set too high leaves default rows at the end.
constexpr std::array<RemapRow, 18> remapTable{{
    {"AE_CueStart", {false, true}},
    {"AE_BeatRepeatIn", {false, true}},
    {"AE_BabyScratch", {false, true}},
    {"AE_ScratchIn", {false, true}},
    {"AE_BeatRepeatOut", {true, false}},
    {"AE_ReverseStartAudio", {true, false}},
    {"AE_ScratchSimple", {true, false}},
    {"AE_ScratchOut", {true, false}},
    {"AE_ScratchProgressive", {true, false}},
    {"AE_ScratchComplexMixed", {true, false}},
    {"AE_ScratchTransformer", {true, false}},
    {"AE_ScratchReverse", {true, false}},
    {"AE_ScratchDowner", {true, false}},
    {"AE_ScratchUpper", {true, false}},
    {"AE_ScratchBabyD", {true, false}},
    {"AE_ScratchBabyE", {true, false}},
    {"AE_ScratchBabyF", {true, false}},
    {"AE_ScratchCustom", {true, false}},
}};

// Each name here also has a row in remapTable; a new scratch effect needs both, or remapSidesOf
// will not know it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> scratchPatterns{{
    {"AE_ReverseStartAudio", "EA"},
    {"AE_ScratchSimple", "EADA.EACA"},
    {"AE_ScratchOut", "EADA.EACA"},
    {"AE_ScratchProgressive", "EaDa.EAEA"},
    {"AE_ScratchComplexMixed", "EaDA.EADA"},
    {"AE_ScratchTransformer", "R.AaA"},
    {"AE_ScratchReverse", "a<.a<"},
    {"AE_ScratchDowner", "EAEA.DADA.CACA.BABA"},
    {"AE_ScratchUpper", "BABA.CACA.DADA.EAEA"},
    {"AE_ScratchBabyD", "DADA"},
    {"AE_ScratchBabyE", "EAEA"},
    {"AE_ScratchBabyF", "FAFA"},
    {"AE_ScratchCustom", "EAEA"},
    {"AE_ScratchIn", "EADA.EACA"},
}};

// The first parameter with the name decides: if its kind is wrong, the result is null even if a
// later one of that name would fit. The pointer refers into params and is valid only while that
// vector is unchanged.
const model::ParamValue* findParam(const std::vector<model::EffectParam>& params, std::string_view name,
                                   model::ParamKind kind) {
  const auto found =
      std::find_if(params.begin(), params.end(), [&](const model::EffectParam& param) { return param.name == name; });
  if (found == params.end() || found->value.kind != kind) return nullptr;
  return &found->value;
}

}  // namespace

// A positive duration is enough even when the profile is "classic"; NaN and infinity do not count.
bool ScratchParams::isProfessional() const {
  return scratchProfile == "professional" || (std::isfinite(scratchDurationBeats) && scratchDurationBeats > 0);
}

std::optional<RemapSides> remapSidesOf(std::string_view name) {
  for (const RemapRow& row : remapTable) {
    if (row.name == name) return row.sides;
  }
  return std::nullopt;
}

std::string findTextParam(const std::vector<model::EffectParam>& params, std::string_view name,
                          std::string_view fallback) {
  const model::ParamValue* value = findParam(params, name, model::ParamKind::text);
  return value != nullptr ? value->text : std::string(fallback);
}

double findNumberParam(const std::vector<model::EffectParam>& params, std::string_view name, double fallback) {
  const model::ParamValue* value = findParam(params, name, model::ParamKind::number);
  return value != nullptr ? value->number : fallback;
}

bool findBoolParam(const std::vector<model::EffectParam>& params, std::string_view name, bool fallback) {
  const model::ParamValue* value = findParam(params, name, model::ParamKind::boolean);
  return value != nullptr ? value->boolean : fallback;
}

// AE_ScratchIn has its own defaults: center 0.5, sample length 2 and flipped, against 0, 4 and not
// flipped for the others.
std::optional<BeatRemap> makeBeatRemap(const model::EffectEntry& item, std::int32_t seed) {
  const auto row = std::find_if(scratchPatterns.begin(), scratchPatterns.end(),
                                [&](const auto& entry) { return entry.first == item.effectName; });
  if (row == scratchPatterns.end()) return std::nullopt;
  const bool scratchIn = item.effectName == "AE_ScratchIn";
  const std::vector<model::EffectParam>& params = item.effectParams;
  BeatRemap remap;
  remap.kind = BeatRemapKind::scratch;
  remap.name = item.effectName;
  remap.beats = findNumberParam(params, "beats", 2);
  remap.effectCenter = findNumberParam(params, "effectCenter", scratchIn ? 0.5 : 0.0);
  ScratchParams& scratch = remap.scratch.emplace();
  scratch.sampleStart = findNumberParam(params, "sampleStart", 0);
  scratch.sampleLength = findNumberParam(params, "sampleLength", scratchIn ? 2 : 4);
  scratch.flipped = findBoolParam(params, "flipped", scratchIn);
  scratch.customDNA = findTextParam(params, "customDNA", "");
  scratch.easing = findNumberParam(params, "easing", 1);
  scratch.msPerUnit = findNumberParam(params, "msPerUnit", 33.66);
  scratch.scratchProfile = findTextParam(params, "scratchProfile", "classic");
  scratch.scratchDurationBeats = findNumberParam(params, "scratchDurationBeats", 0);
  // A custom pattern replaces the default for any effect in the table, not only for
  // AE_ScratchCustom, which plays "EAEA" when none is given.
  scratch.pattern = scratch.customDNA.empty() ? std::string(row->second) : scratch.customDNA;
  scratch.scratchIn = scratchIn ? 1 : 0;
  scratch.seed = seed;
  return remap;
}

}  // namespace tessaro::audio_engine::timeline::runtime
