#include "engine/host/render/render_with_video.h"

#include <exception>
#include <stdexcept>

#include "engine/core/system/exception_text.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/video/export/render/render_video.h"

namespace tessaro::audio_engine::host {
namespace {

// Lets go of the held cancel before the export it reaches is released.
class HeldCancel {
 public:
  HeldCancel(const HoldVideoCancel& hold, std::function<void()> cancel) : hold_(hold) { hold_(std::move(cancel)); }
  HeldCancel(const HeldCancel&) = delete;
  HeldCancel& operator=(const HeldCancel&) = delete;
  ~HeldCancel() { hold_({}); }

 private:
  const HoldVideoCancel& hold_;
};

}  // namespace

exporter::ExportReport renderWithVideo(const VideoExportFactory& factory, const Render& request,
                                       const ExportInto& exportInto, const HoldVideoCancel& holdCancel,
                                       const std::function<bool()>& cancelled) {
  if (!factory) throw std::runtime_error("video exports are not available in this engine");
  VideoExport video = factory(request.id, *request.output, 44100.0);
  const HeldCancel held(holdCancel, video.cancel);
  // A cancel that came while the export was made found nothing to reach.
  if (cancelled()) video.cancel();
  exporter::ExportReport report;
  try {
    report = exportInto(video.sink.get());
  } catch (...) {
    // Read before the cancel, which ends an export that never started in a stage of its own.
    const std::optional<std::string> stage = video.stage();
    video.cancel();
    if (cancelled()) throw exporter::ExportCancelled();
    if (stage) throw VideoSetupError(*stage, core::exceptionText(std::current_exception()));
    throw;
  }
  if (const std::optional<std::string> error = video.error()) {
    if (cancelled()) throw exporter::ExportCancelled();
    const std::optional<std::string> stage = video.stage();
    if (stage) throw VideoSetupError(*stage, *error);
    throw std::runtime_error(*error);
  }
  return report;
}

}  // namespace tessaro::audio_engine::host
