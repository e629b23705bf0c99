#pragma once
// The frame's audio as a white line across the canvas with a soft black shadow: a mitred polyline
// multisampled in a band, blurred for the shadow, both copied into the frame in the line's rows.
#include <array>
#include <memory>
#include <vector>

#include "engine/video/gl/drawing/instanced_quad.h"
#include "engine/video/gl/drawing/texture_target.h"
#include "engine/video/layers/overlay/band_target.h"
#include "engine/video/layers/layer.h"
#include "engine/video/layers/overlay/waveform_line.h"

namespace tessaro::audio_engine::video {

class WaveformLayer : public Layer {
 public:
  WaveformLayer() = default;
  ~WaveformLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "waveform"; }

  const std::array<float, kWaveformHistory>& history() const noexcept { return history_; }

 private:
  const GlFunctions* gl_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::array<float, kWaveformHistory> history_{};
  std::vector<WaveformPoint> leftPoints_;
  std::vector<WaveformPoint> rightPoints_;
  std::vector<float> leftLine_;
  std::vector<float> rightLine_;
  GLuint lineProgram_ = 0;
  GLuint rowsProgram_ = 0;
  GLuint columnsProgram_ = 0;
  GLuint vertexArray_ = 0;
  GLuint vertexBuffer_ = 0;
  GLuint instanceBuffer_ = 0;
  std::unique_ptr<InstancedQuad> quad_;
  BandTarget band_;
  TextureTarget shadow_;
  int shadowRows_ = 0;
  std::array<float, 12> weights_{};
};

}  // namespace tessaro::audio_engine::video
