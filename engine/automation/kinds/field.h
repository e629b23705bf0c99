#pragma once
// The named parameters that an auto-effect kind reads, each with the value it takes when the effect
// item does not carry it. One constant table per family of kinds; the kind table refers to them.
#include <span>
#include <string_view>

namespace tessaro::audio_engine::automation::detail {

struct Field {
  std::string_view name;
  double defaultValue = 0;
  // The value is truncated to a 32-bit integer when the parameters are built.
  bool whole = false;
};

using FieldTable = std::span<const Field>;

extern const FieldTable kNoFields;
extern const FieldTable kVolumeFadeFields;
extern const FieldTable kVolumeSwapFields;
extern const FieldTable kEqLowMidFadeFields;
extern const FieldTable kEqLowMidSwapFields;
extern const FieldTable kEqHighFadeFields;
extern const FieldTable kEqHighSwapFields;
extern const FieldTable kBassSwapFadeFields;
extern const FieldTable kSidechainFadeFields;
extern const FieldTable kSidechainSwapFields;
extern const FieldTable kFilterFields;
extern const FieldTable kEchoFields;
extern const FieldTable kReverbFields;
extern const FieldTable kSpinFields;
extern const FieldTable kCueStartFields;
extern const FieldTable kStemsFields;
extern const FieldTable kKeySwapFields;
extern const FieldTable kNoiseFields;
extern const FieldTable kScratchInFields;
extern const FieldTable kEchoOutFields;

}  // namespace tessaro::audio_engine::automation::detail
