/*
 * Translates the engine's stem settings into the service's options and picks the model for each
 * file type; both functions work from their arguments alone and keep no state.
 */
#include "engine/stems/service/controller/stems_settings.h"

#include <limits>

#include "engine/core/system/log.h"

namespace tessaro::audio_engine::engine {

stems::StemServiceOptions serviceOptions(const StemsSettings& settings) {
  stems::StemServiceOptions options;
  options.cacheDirectory = settings.cacheDirectory;
  options.helper = settings.helper;
  options.models = settings.models;
  options.helperArguments = settings.helperArguments;
  options.device = settings.device;
  // A size too large for bytes is no limit at all, never a wrapped small one.
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // Tested before shifting, since the shift would drop high bits. 10000 MB becomes 10485760000
  // bytes.
  options.cacheLimitBytes = settings.cacheSizeMB > (largest >> 20) ? largest : settings.cacheSizeMB << 20;
  options.log = [](const std::string& line) { core::log(core::LogLevel::warning, "stems: " + line); };
  return options;
}

stems::StemModel stemModelFor(stems::FileType type, std::string_view device) {
  switch (type) {
    case stems::FileType::stems: return stems::StemModel::demucs;
    case stems::FileType::stemsFast: return stems::StemModel::demucsFast;
    case stems::FileType::mdxVocals:
      // Only the exact text "cpu" switches the model; "auto" keeps the vocals one.
      return device == "cpu" ? stems::StemModel::mdxInstrumental : stems::StemModel::mdxVocals;
    case stems::FileType::mdxInstrumental: return stems::StemModel::mdxInstrumental;
  }
  // Reached only by a value outside the listed types.
  return stems::StemModel::demucs;
}

}  // namespace tessaro::audio_engine::engine
