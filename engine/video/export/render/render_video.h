#pragma once
// The video export of an engine render whose output is an MP4 file: the description checked, the
// MP4 writer and the export made, and the export either launched to run without JavaScript (tracked
// in the registry for its progress) or registered for the export's JavaScript worker to attach.
// The mix renderer then feeds the returned sink in place of a file sink.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/protocol/messages/message.h"
#include "engine/video/export/driver/export_driver.h"
#include "engine/video/export/driver/video_sink.h"

namespace tessaro::audio_engine::host {

// A refusal of the video's set-up: in one of the export's stages ("gl", "encoder", "worker", "readback"), or
// with no stage for a description whose tracks have no record to draw; other refusals are plain runtime errors.
class VideoSetupError : public std::runtime_error {
 public:
  VideoSetupError(const std::string& stage, const std::string& text) : std::runtime_error(text), stage_(stage) {}
  const std::string& stage() const noexcept { return stage_; }

 private:
  std::string stage_;
};

struct RenderVideo {
  std::shared_ptr<video::ExportDriver> driver;
  std::unique_ptr<video::VideoSink> sink;
  bool withJavaScript = false;  // registered: the export's JavaScript worker attaches and runs it
};

// Throws on every refusal, after handing its text to the registry's refuseExport under renderId, so
// that a waiting attachVideoExport learns of it. angleDirectory: none when no GL folder is known (an
// empty folder is the system's GL libraries).
RenderVideo makeVideoExport(const std::string& renderId, const RenderOutput& output, std::int32_t sampleRate,
                            const std::optional<std::filesystem::path>& angleDirectory, bool hasJsWorker);

}  // namespace tessaro::audio_engine::host
