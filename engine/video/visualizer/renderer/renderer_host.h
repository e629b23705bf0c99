#pragma once
// The visualizer layer's way to the preset renderer: owns the renderer and its audio analysis,
// parses each distinct preset text once, and offers the drawing parts WebGL-style GL calls over the
// export's context (framebuffer 0 stands for the layer's own target).
//
// prepareFrame and loadPreset make no GL call and run on the export's planning thread; the
// constructor, drawFrame and setBuiltinImages run on the drawing thread with the context current.
// Every GL object made through the host is the host's: its destructor deletes them all while the
// context is current on its thread, and otherwise leaves them to go with the context.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/video/gl/context/gl_context.h"
#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/presets/preset.h"
#include "engine/video/visualizer/renderer/prepared_frame.h"

namespace tessaro::audio_engine::video {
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

  // The GL calls of the drawing parts, WebGL style: framebuffer 0 is the default framebuffer,
  // uniform setters skip locations below 0 and store 32-bit floats as Math.fround does.
  void bindFramebuffer(GLuint framebuffer);
  void bufferData(GLenum target, const std::vector<std::uint16_t>& data, GLenum usage);
  void bufferData(GLenum target, const std::vector<float>& data, GLenum usage);
  GLuint createBuffer();
  GLuint createFramebuffer();
  GLuint createSampler();
  GLuint createTexture();
  GLuint createVertexArray();
  // Compiled and linked once per pair of texts; 0 when either shader does not compile or the
  // program does not link, with GL's log in failure when given.
  GLuint cachedProgram(const std::string& vertex, const std::string& fragment, std::string* failure = nullptr);
  // A shader's or program's info log, without trailing white space.
  std::string infoLog(GLuint object, bool program) const;
  // "highp", "mediump" or "lowp": the best float precision of fragment shaders.
  const char* fragmentPrecision() const;
  void applyMaxAnisotropy(GLenum target);
  void uniform1f(GLint location, double value);
  void uniform2f(GLint location, double a, double b);
  void uniform4f(GLint location, double a, double b, double c, double d);
  void uniform1i(GLint location, GLint value);
  void uniform4fv(GLint location, const std::vector<float>& values);
  void beginDrawing();
  void endDrawing();

  const GlFunctions& gl() const { return *gl_; }
  bool anisotropic() const { return anisotropic_; }
  GLuint defaultFramebuffer() const { return defaultFramebuffer_; }
  // The vertex array that beginDrawing binds: the parts' stand-in for a default vertex array.
  GLuint vertexArray() const { return vertexArray_; }
  Renderer& renderer() { return *renderer_; }
  AudioAnalysis& audio() { return *audio_; }

 private:
  bool anisotropic_ = false;
  GLuint vertexArray_ = 0;
  const GlContext* context_;
  const GlFunctions* gl_;
  GLuint defaultFramebuffer_;
  std::unordered_map<std::string, GLuint> programCache_;
  bool savedDither_ = true;
  std::unordered_map<std::string, std::unique_ptr<Preset>> presetCache_;
  std::unique_ptr<AudioAnalysis> audio_;
  std::unique_ptr<Renderer> renderer_;
  std::vector<GLuint> buffers_;
  std::vector<GLuint> framebuffers_;
  std::vector<GLuint> samplers_;
  std::vector<GLuint> textures_;
  std::vector<GLuint> vertexArrays_;
};

}  // namespace tessaro::audio_engine::video::bc
