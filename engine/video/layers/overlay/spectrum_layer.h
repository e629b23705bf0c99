#pragma once
// The frame's audio spectrum as coloured bars (multisampled in a band and copied into the frame),
// a ring of bars, or white strokes for separate channels.
#include <memory>
#include <vector>

#include "engine/video/gl/drawing/instanced_quad.h"
#include "engine/video/layers/overlay/band_target.h"
#include "engine/video/layers/layer.h"
#include "engine/video/layers/overlay/spectrum_geometry.h"

namespace tessaro::audio_engine::video {

class SpectrumLayer : public Layer {
 public:
  SpectrumLayer() = default;
  ~SpectrumLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "spectrum"; }

  const SpectrumGeometry& geometry() const noexcept { return geometry_; }

 private:
  const GlFunctions* gl_ = nullptr;
  bool portrait_ = false;
  bool hasGlobalText_ = false;
  GLuint polygonProgram_ = 0;
  GLuint strokeProgram_ = 0;
  std::unique_ptr<InstancedQuad> polygonQuad_;
  std::unique_ptr<InstancedQuad> strokeQuad_;
  BandTarget band_;
  SpectrumGeometry geometry_;
  std::vector<float> instances_;
};

}  // namespace tessaro::audio_engine::video
