#pragma once
// The visualizer layer's way to the preset renderer: owns the renderer and its audio analysis,
// parses each distinct preset text once, and offers the drawing parts WebGL-style GL calls over the
// export's context (framebuffer 0 stands for the layer's own target).
//
// prepareFrame and loadPreset make no GL call and run on the export's planning thread; the
// constructor, drawFrame and setBuiltinImages run on the drawing thread with the context current.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/video/visualizer/preset/preset.h"
#include "engine/video/visualizer/renderer/prepared_frame.h"

namespace tessaro::audio_engine::video {
class GlContext;
struct RgbaImage;
}  // namespace tessaro::audio_engine::video

namespace tessaro::audio_engine::video::bc {

class AudioAnalysis;
class Renderer;

class RendererHost {
 public:
  // randomState is the layer's; every random number of the renderer is drawn from it.
  RendererHost(GlContext& context, std::uint32_t defaultFramebuffer, std::int32_t width, std::int32_t height,
               std::uint32_t* randomState, double pixelRatio);
  ~RendererHost();
  RendererHost(const RendererHost&) = delete;
  RendererHost& operator=(const RendererHost&) = delete;

  // The frame's time-domain bytes (1024 per channel, 128 is silence) and the seconds since the
  // previous frame.
  void prepareFrame(std::span<const std::uint8_t> mono, std::span<const std::uint8_t> left,
                    std::span<const std::uint8_t> right, double elapsedSeconds, PreparedFrame& out);
  // A framebuffer other than 0 is drawn into directly instead of the host's default one.
  void drawFrame(const PreparedFrame& frame, std::uint32_t framebuffer);
  void setBuiltinImages(const RgbaImage& clouds, const RgbaImage& empty);
  // Makes the preset of this text current under `name`, blending from the previous one. False with
  // the loader's message in `error` when the text does not load; the renderer is then untouched.
  bool loadPreset(const std::string& text, double blendSeconds, std::string& error, std::string_view name);

 private:
  std::unordered_map<std::string, std::unique_ptr<Preset>> presetCache_;
  std::unique_ptr<AudioAnalysis> audio_;
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace tessaro::audio_engine::video::bc
