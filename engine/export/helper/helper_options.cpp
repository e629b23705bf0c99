/*
 * Builds one JSON object from the options and returns it as compact text; optional parts become
 * nested objects or are absent.
 */
#include "engine/export/helper/helper_options.h"

#include <nlohmann/json.hpp>

#include "engine/core/system/files.h"

namespace tessaro::audio_engine::host {

std::string helperOptions(const HelperOptions& options) {
  // nlohmann's default object keeps its keys sorted by byte.
  nlohmann::json json = nlohmann::json::object();
  if (!options.chunkMaps.empty()) json["chunkMaps"] = core::pathToUtf8(options.chunkMaps);
  json["chunkMapsMaxBytes"] = options.chunkMapsMaxBytes;
  if (options.effects) {
    // Once the group is set, both members are written, even for an empty path.
    json["effects"] = {{"assets", core::pathToUtf8(options.effects->assets)},
                       {"library", core::pathToUtf8(options.effects->library)}};
  }
  if (!options.stemCache.empty()) json["stemCache"] = core::pathToUtf8(options.stemCache);
  if (options.stems) {
    json["stems"] = {{"helper", core::pathToUtf8(options.stems->helper)},
                     {"models", core::pathToUtf8(options.stems->models)}};
  }
  json["threads"] = options.threads;
  // The double braces make a one-member object; single ones would give an array of two strings.
  if (!options.angleDirectory.empty()) json["video"] = {{"angleDirectory", core::pathToUtf8(options.angleDirectory)}};
  // Default options give {"chunkMapsMaxBytes":268435456,"threads":0}, as both numbers are written
  // unconditionally.
  return json.dump();
}

}  // namespace tessaro::audio_engine::host
