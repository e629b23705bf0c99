#pragma once
// Pictures that the application prepared for a scene (titles, frames), laid over ("over") or under
// ("under") the spectrum, pixel for pixel over the canvas.
#include <map>
#include <memory>
#include <string>

#include "engine/video/gl/drawing/instanced_quad.h"
#include "engine/video/layers/layer.h"

namespace tessaro::audio_engine::video {

class StaticLayer : public Layer {
 public:
  explicit StaticLayer(std::string kind);
  ~StaticLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return name_.c_str(); }

  // settings key + "/" + display track key + "/" + kind.
  std::string staticKey(const SceneState& scene) const;

 private:
  struct Picture {
    GLuint texture = 0;  // 0: unusable, never retried
    int firstRow = 0;    // the rows that hold visible pixels, from the top
    int endRow = 0;
  };

  std::string kind_;
  std::string name_;
  const GlFunctions* gl_ = nullptr;
  std::map<std::string, std::filesystem::path> images_;
  GLuint program_ = 0;
  std::unique_ptr<InstancedQuad> quad_;
  std::map<std::string, Picture> pictures_;
};

}  // namespace tessaro::audio_engine::video
