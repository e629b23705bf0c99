#pragma once
// The body of an export on its video thread: set-up (the layers, the compositor, three framebuffers,
// the readback, the planner), then the planned steps in order (audio to the sink, frames drawn,
// composed and read back), then the flush and the sink's finish. Every failure ends in the driver's
// failExport.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/export/driver/export_driver.h"
#include "engine/video/export/driver/frame_planner.h"
#include "engine/video/export/readback/frame_readback.h"
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/layers/compositor/compositor.h"
#include "engine/video/layers/layer.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

class ExportDriver::FrameLoop {
 public:
  explicit FrameLoop(ExportDriver& driver);
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;
  ~FrameLoop();

  bool run(std::string& error);

 private:
  bool setUp(std::string& error);
  bool runSteps(std::string& error);
  bool finishExport(std::string& error);
  bool fail(const std::string& text, int stage, std::string& error);
  bool drawScene(const SceneState& side, const FrameInputs& inputs, const Framebuffer& target, std::string& error);
  bool drawExternalLayer(const ExternalLayer& layer, const SceneState& side, const FrameInputs& inputs,
                         const Framebuffer& target, std::string& error);
  bool waitGpuCopy(GLsync fence, std::string& error);
  bool anyRecordShows(const char* background) const;

  ExportDriver& driver_;
  const ExportSpec& spec_;
  GlContext* context_ = nullptr;
  const GlFunctions* gl_ = nullptr;
  std::unique_ptr<Layer> background_;
  std::shared_ptr<JsRandom> random_;
  std::vector<std::unique_ptr<Layer>> overlays_;
  // Torn down in reverse: the scene layers, then the compositor, then the overlays in list order.
  std::unique_ptr<Compositor> compositor_;
  std::unique_ptr<Layer> butterchurn_;
  std::unique_ptr<Layer> shadertoy_;
  std::unique_ptr<Layer> lucid_;
  std::unique_ptr<Framebuffer> currentPicture_;
  std::unique_ptr<Framebuffer> outgoingPicture_;
  std::unique_ptr<Framebuffer> output_;
  std::unique_ptr<FrameReadback> readback_;
  std::unique_ptr<CallerThreadSink> callerSink_;
  FrameSink* writeSink_ = nullptr;
  std::string missingBackground_;
  GLuint copyFramebuffer_ = 0;
  std::unique_ptr<FramePlanner> planner_;
};

}  // namespace tessaro::audio_engine::video
