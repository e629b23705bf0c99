#pragma once
// The video path of a render in this process: the render's video export made by the session's factory,
// the engine's export of the mix into its sink, and the video's own failure as the render's.
#include <functional>

#include "engine/export/sinks/audio_sink.h"
#include "engine/export/mix/export_report.h"
#include "engine/host/render/video_export.h"
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

using ExportInto = std::function<exporter::ExportReport(exporter::AudioSink* sink)>;
// Given the export's cancel while it runs and an empty function once it is over: a cancel of the render
// must reach an export that waits for its video.
using HoldVideoCancel = std::function<void(std::function<void()> cancel)>;

// Throws exporter::ExportCancelled when cancelled() holds after a failure, a VideoSetupError when the
// export failed in one of its stages, else the failure's own text.
exporter::ExportReport renderWithVideo(const VideoExportFactory& factory, const Render& request,
                                       const ExportInto& exportInto, const HoldVideoCancel& holdCancel,
                                       const std::function<bool()>& cancelled);

}  // namespace tessaro::audio_engine::host
