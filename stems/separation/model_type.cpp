/*
 * Maps a model type to the fixed constants a separation runs with, using comparisons alone and
 * keeping no state. A value outside the four named types gets the stereo 44100 Hz MDX answers and
 * the name "unknown", so a stray value raises no error here.
 */
#include "stems/separation/model_type.h"

namespace tessaro::separation {
namespace {

// Seconds at a rate, truncated toward zero.
std::int64_t framesOf(double seconds, std::int32_t rate) { return static_cast<std::int64_t>(seconds * rate); }

}  // namespace

std::string modelTypeName(ModelType type) {
  switch (type) {
    case ModelType::demucs:
      return "demucs";
    case ModelType::demucsFast:
      return "demucsFast";
    case ModelType::mdxVocals:
      return "mdxVocals";
    case ModelType::mdxInstrumental:
      return "mdxInstrumental";
  }
  return "unknown";
}

// Goes through modelTypeName for each type, so the names are spelled in one place; a new type has
// to join this list as well as the switch. "unknown" matches nothing and gives an empty result.
std::optional<ModelType> modelTypeFromName(const std::string& name) {
  for (const ModelType type : {ModelType::demucs, ModelType::demucsFast, ModelType::mdxVocals, ModelType::mdxInstrumental}) {
    if (modelTypeName(type) == name) return type;
  }
  return std::nullopt;
}

ModelFamily modelFamilyOf(ModelType type) {
  return type == ModelType::demucs || type == ModelType::demucsFast ? ModelFamily::Demucs : ModelFamily::Mdx;
}

std::int32_t channelsForModelType(ModelType type) { return type == ModelType::demucsFast ? 1 : 2; }

std::int32_t sampleRateForModelType(ModelType type) { return type == ModelType::demucsFast ? 22050 : 44100; }

std::uint64_t segmentFramesForModelType(ModelType type) {
  if (type == ModelType::demucs) return static_cast<std::uint64_t>(framesOf(7.8, 44100));
  if (type == ModelType::demucsFast) return static_cast<std::uint64_t>(framesOf(3.9, 22050));
  return 0;
}

// For demucs this is longer than its segment, 652680 frames against 343980; for demucsFast it is
// exactly one segment.
std::int64_t warmupFramesForModelType(ModelType type) {
  return type == ModelType::demucsFast ? framesOf(3.9, 22050) : framesOf(14.8, 44100);
}

std::vector<std::string> stemNamesForModelType(ModelType type) {
  if (modelFamilyOf(type) == ModelFamily::Demucs) return {"drums", "bass", "other", "vocals"};
  if (type == ModelType::mdxVocals) return {"vocals", "instrumental"};
  return {"instrumental", "vocals"};
}

}  // namespace tessaro::separation
