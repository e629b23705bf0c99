/*
 * Holds the state and GL objects with which the current picture, an optional outgoing picture and
 * the overlays become one output framebuffer. The constructor receives no GL functions, so setUp
 * has to succeed before compose can draw. State carries over from frame to frame, above all in the
 * bass meter, whose new level starts from the previous one, so one instance should see the frames
 * in order.
 */
#pragma once
// The export's compositor: the current scene's picture and, during a transition, the outgoing one
// ("blend", "crossfade", "iris", "heart", "glitch"), then the bass vignette, the overlay elements
// and the fade to black.
#include <array>
#include <memory>
#include <vector>

#include "engine/video/elements/elements_layer.h"
#include "engine/video/gl/drawing/instanced_quad.h"
#include "engine/video/gl/drawing/msaa_target.h"
#include "engine/video/gl/drawing/texture_target.h"
#include "engine/video/layers/overlay/bass_meter.h"
#include "engine/video/layers/compositor/compositor.h"
#include "engine/video/layers/compositor/transition_shapes.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

class OverlayCompositor : public Compositor {
 public:
  OverlayCompositor(const ExportSpec* spec, std::shared_ptr<JsRandom> random);
  ~OverlayCompositor() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  void compose(const FrameInputs& inputs, const Framebuffer& current, const Framebuffer* outgoing,
               const FrameScene& scene, Framebuffer& output) override;

  // Both accessors return references into the compositor, not copies: a later frame can change
  // what they show, and they must not outlive the object.
  const BassMeter& bassMeter() const noexcept { return bassMeter_; }
  const std::vector<GlitchSlice>& glitch() const noexcept { return slices_; }

 private:
  enum class OutgoingKind { kPlain = 0, kIris = 1, kHeart = 2 };

  void drawOutgoing(const Framebuffer& outgoing, double alpha, OutgoingKind kind);
  // The full-screen quad everywhere but inside the hole.
  void drawAroundHole(const PixelBox& hole);
  void dissolve(const Framebuffer& current, const Framebuffer& outgoing, const FrameScene& scene,
                const Framebuffer& output);
  void updateHeartMask(double progress);
  void drawElements(const FrameInputs& inputs, const FrameScene& scene, const float* audio, std::size_t count,
                    const Framebuffer& output);

  // Not owned: the export's description has to outlive the compositor.
  const ExportSpec* spec_;
  // Shared with the other holders of the pointer, so each number drawn here shifts the sequence
  // they see next; adding or dropping a draw changes later random results.
  std::shared_ptr<JsRandom> random_;
  const GlFunctions* gl_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  // GL names start at 0, which GL never gives to an object and its delete calls ignore.
  GLuint transition_ = 0;
  GLuint glitchProgram_ = 0;
  GLuint blend_ = 0;
  GLuint vignette_ = 0;
  GLuint fade_ = 0;
  GLuint heart_ = 0;
  std::unique_ptr<InstancedQuad> quad_;
  GLuint sampler_ = 0;
  GLuint noise_ = 0;
  GLuint heartArray_ = 0;
  GLuint heartBuffer_ = 0;
  MsaaTarget heartMsaa_;
  TextureTarget heartMask_;
  bool heartSized_ = false;
  std::vector<std::array<double, 2>> heartPoints_;
  std::array<float, 3> circle_{};
  bool blended_ = false;
  std::int32_t blendSerial_ = 0;
  std::int64_t blendFrames_ = 0;
  std::vector<GlitchSlice> slices_;
  BassMeter bassMeter_;
  std::unique_ptr<ElementsLayer> elements_;
  bool hasAudioFrame_ = false;
};

std::unique_ptr<OverlayCompositor> makeOverlayCompositor(const ExportSpec* spec, std::shared_ptr<JsRandom> random);

}  // namespace tessaro::audio_engine::video
