/*
 * Declares a layer that carries state from frame to frame; setUp must succeed before draw, which
 * uses the field, program and quad without checking them.
 */
#pragma once
// The particle field drawn as glowing discs with soft shadows.
#include <memory>
#include <optional>
#include <vector>

#include "engine/video/gl/drawing/instanced_quad.h"
#include "engine/video/layers/layer.h"
#include "engine/video/layers/overlay/particle_field.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

class ParticlesLayer : public Layer {
 public:
  explicit ParticlesLayer(std::shared_ptr<JsRandom> random);
  ~ParticlesLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "particles"; }

  // Null until setUp has created the field.
  const ParticleField* field() const { return field_ ? &*field_ : nullptr; }

 private:
  // Owns a share of the state that field_ points into, and is declared before field_ so that it is
  // destroyed after it.
  std::shared_ptr<JsRandom> random_;
  const GlFunctions* gl_ = nullptr;
  GLuint program_ = 0;
  std::unique_ptr<InstancedQuad> quad_;
  // Optional because the canvas size is known only in setUp.
  std::optional<ParticleField> field_;
  std::vector<ParticleDisc> discs_;
  std::vector<float> instances_;
};

}  // namespace tessaro::audio_engine::video
