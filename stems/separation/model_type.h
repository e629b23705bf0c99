#pragma once
// The four kinds of separation model the service offers, with the constants each one is run with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::separation {

enum class ModelType : std::int32_t { demucs = 0, demucsFast = 1, mdxVocals = 2, mdxInstrumental = 3 };

// The network family behind a model type (and behind a cache entry).
enum class ModelFamily : std::int32_t { Demucs = 1, Mdx = 2 };

// "demucs", "demucsFast", "mdxVocals", "mdxInstrumental"; "unknown" for any other value.
std::string modelTypeName(ModelType type);
// The exact, case-sensitive name of one of the four types.
std::optional<ModelType> modelTypeFromName(const std::string& name);
// Demucs for types 0 and 1, MDX for every other value.
ModelFamily modelFamilyOf(ModelType type);
// 1 for demucsFast, 2 for every other value.
std::int32_t channelsForModelType(ModelType type);
// 22050 for demucsFast, 44100 for every other value.
std::int32_t sampleRateForModelType(ModelType type);
// The Demucs model's segment: 343980 frames (demucs), 85995 (demucsFast); 0 for the MDX types.
std::uint64_t segmentFramesForModelType(ModelType type);
// Frames per channel of the noise a warm-up runs: 652680, or 85995 for demucsFast.
std::int64_t warmupFramesForModelType(ModelType type);
// The names of the stems a model of the type gives, in its output order.
std::vector<std::string> stemNamesForModelType(ModelType type);

}  // namespace tessaro::separation
