/*
 * Checks one condition after another and returns the first reason found, in words that can follow
 * a statement that the helper may not make the video; no value means it may.
 */
#include "engine/host/helper/helper_video_refusal.h"

#include "engine/video/export/driver/export_driver.h"
#include "engine/video/model/reading/parse_export_spec.h"

namespace tessaro::audio_engine::host {

std::optional<std::string> helperVideoRefusal(const RenderOutput& output, const std::filesystem::path& angleDirectory) {
  if (angleDirectory.empty()) return "the engine has no ANGLE folder (videoAngleDirectory) to give the helper";
  // Has to come before the parse, which dereferences output.video.
  if (!output.video) return "the render has no video";
  std::string error;
  const std::optional<video::ExportSpec> spec = video::parseExportSpec(*output.video, error);
  if (!spec) return "its video does not parse: " + error;
  // Asked last, since it needs the parsed spec.
  if (video::ExportDriver::needsJsWorker(*spec)) {
    return "it draws a background in JS (Butterchurn without butterchurnNative, or Shadertoy without "
           "assets.shadertoy), in the export's worker";
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::host
