#pragma once
// The video export of one MP4 render as the session drives it: the sink the mix is written to, a cancel
// that also withdraws the render from attachVideoExport, and the outcome once the audio has ended.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/export/sinks/audio_sink.h"
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

struct VideoExport {
  std::unique_ptr<exporter::AudioSink> sink;
  std::function<void()> cancel;
  // After the audio has ended: none when the video was written, else why it was not.
  std::function<std::optional<std::string>()> error;
  // The export's stage that failed ("gl", "encoder", "worker", "readback"), none when none did.
  std::function<std::optional<std::string>()> stage;
};

using VideoExportFactory =
    std::function<VideoExport(const std::string& renderId, const RenderOutput& output, double sampleRate)>;

// angleDirectory: the GL folder the engine draws with; empty leaves every video to the application's
// JavaScript worker, or refuses it when this process has none (hasJsWorker false).
VideoExportFactory videoExportFactory(std::filesystem::path angleDirectory, bool hasJsWorker);

}  // namespace tessaro::audio_engine::host
