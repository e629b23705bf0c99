#pragma once
// The scene layer of background kind "animation": chooses the preset of each scene (a fixed index,
// or a random one remembered per settings record, optionally changed every few bars), feeds the
// renderer with the frame's audio and time, and puts the rendered picture into the frame.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/video/gl/drawing/drawing_buffer.h"
#include "engine/video/gl/images/rgba_image.h"
#include "engine/video/layers/layer.h"
#include "engine/video/model/export_spec.h"
#include "engine/video/visualizer/renderer/prepared_frame.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {

class ButterchurnLayer : public Layer {
 public:
  class PreparedPass : public LayerFrame {
   public:
    bool ready = false;
    PreparedFrame frame;
  };

  // The export's description outlives the layer. No GL call.
  explicit ButterchurnLayer(const ExportSpec& spec);
  ~ButterchurnLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "butterchurn"; }

  RendererHost* host() { return host_.get(); }
  std::uint32_t& randomState() { return randomState_; }

 private:
  struct SceneSnapshot {
    std::int64_t index = 0;
    double seconds = 0;
    double beat = 0;
    std::array<std::uint8_t, 1024> timeBytesLeft{};
    std::array<std::uint8_t, 1024> timeBytesRight{};
    const SettingsRecord* settings = nullptr;
    bool outgoing = false;
    bool first = false;
  };

  bool prepareScene(const SceneSnapshot& snapshot, PreparedFrame& frame);
  void switchPreset(const std::string& name, double blendSeconds);
  const std::string& presetText(const std::string& name);
  std::optional<std::string> randomPresetName();
  static SceneSnapshot snapshotScene(const FrameInputs& inputs, const SceneState& scene);

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t fps_;
  double pixelRatio_;
  std::map<std::string, std::filesystem::path> builtinImages_;
  std::uint32_t randomState_;
  std::vector<std::string> presetNames_;
  std::map<std::string, std::filesystem::path> presetPaths_;
  std::map<std::string, std::string> presetTexts_;
  std::set<std::string> reportedPresets_;
  const GlFunctions* gl_ = nullptr;
  std::unique_ptr<DrawingBuffer> target_;
  GLuint readFramebuffer_ = 0;
  std::unique_ptr<RendererHost> host_;
  RgbaImage cloudsImage_;
  RgbaImage emptyImage_;
  bool imagesGiven_ = false;
  bool started_ = false;
  std::int32_t currentStyle_ = 0;
  std::map<std::string, std::string> chosenPresets_;
  double lastCycleBeat_ = -1000.0;
  double lastMilliseconds_ = 0;
  PreparedPass ownPass_;
};

}  // namespace tessaro::audio_engine::video::bc
