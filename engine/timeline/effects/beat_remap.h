#pragma once
// The auto effects that change which beat of a clip plays (cue starts, beat repeats, reverse starts
// and scratches), as beat remaps attached to the effect entry that carries them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/effects/effect_record.h"

namespace tessaro::audio_engine::timeline::runtime {

enum class BeatRemapKind : std::int32_t { cueStart = 0, beatRepeatIn = 1, beatRepeatOut = 2, scratch = 3, none = 4 };

// Field names follow the item parameters they come from.
struct ScratchParams {
  double sampleStart = 0.0;
  double sampleLength = 4.0;
  bool flipped = false;
  std::string customDNA;
  double easing = 1.0;
  double msPerUnit = 33.66;
  std::string scratchProfile = "classic";
  double scratchDurationBeats = 0.0;
  // The scratch motion in the scratch planner's pattern language: customDNA, else the built-in
  // pattern of the item's name.
  std::string pattern;
  std::int32_t scratchIn = 0;
  std::int32_t seed = 0;

  // A scratch that runs at the mix tempo: the "professional" profile or a positive duration.
  bool isProfessional() const;

  bool operator==(const ScratchParams&) const = default;
};

struct BeatRemap {
  BeatRemapKind kind = BeatRemapKind::none;
  std::string name;
  // Length of the effect in beats, and the item's "effectCenter".
  double beats = 2.0;
  double effectCenter = 0.5;
  // Present for kind scratch only.
  std::optional<ScratchParams> scratch;

  bool operator==(const BeatRemap&) const = default;
};

// On which sides of an effect an item name remaps beats: the outgoing side is a transition's entry
// on the clip it leaves and every track effect, the incoming side a transition's entry on the next
// clip. None for a name that never remaps.
struct RemapSides {
  bool outgoing = false;
  bool incoming = false;
};
std::optional<RemapSides> remapSidesOf(std::string_view name);

// The scratch remap of an item, or none when its name has no built-in scratch pattern.
std::optional<BeatRemap> makeBeatRemap(const model::EffectEntry& item, std::int32_t seed);

// The text of the first parameter called `name` when it holds a text, else the default.
std::string findTextParam(const std::vector<model::EffectParam>& params, std::string_view name,
                          std::string_view fallback);
// The same for a number and for a boolean.
double findNumberParam(const std::vector<model::EffectParam>& params, std::string_view name, double fallback);
bool findBoolParam(const std::vector<model::EffectParam>& params, std::string_view name, bool fallback);

}  // namespace tessaro::audio_engine::timeline::runtime
