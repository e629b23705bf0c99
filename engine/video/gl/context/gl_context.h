#pragma once
// The OpenGL ES 3.0 context that every picture of a video export is drawn with: EGL on the
// platform's GL libraries, one display shared by all contexts of the process, a 1x1 pbuffer
// surface (drawing goes into framebuffers), the GL function table and the extension lists.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

struct EglState;

class GlContext {
 public:
  struct Options {
    std::filesystem::path libraryDirectory;  // empty: the system's libraries
    bool webglCompatibility = true;
  };

  // A new context, current on the calling thread, or none with error set.
  static std::unique_ptr<GlContext> create(const Options& options, std::string& error);
  // A new context sharing textures, buffers and programs with this one, current on the calling
  // thread, or none with error set.
  std::unique_ptr<GlContext> createShared(std::string& error) const;

  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  ~GlContext();

  bool makeCurrent();
  void releaseCurrent();
  bool isCurrent() const;

  bool hasExtension(std::string_view name) const;
  // Present, or requestable through ANGLE's request extension and then present.
  bool requestExtension(std::string_view name);
  // The Direct3D 11 device behind the display (no reference taken), or null.
  void* d3d11Device();
  void destroyImage(void* image);

  const GlFunctions& gl() const noexcept { return gl_; }
  const std::string& description() const noexcept { return description_; }
  const Options& options() const noexcept { return options_; }
  // Whether the context really follows WebGL's rules: asked for, and offered by the display. Without
  // them GL reads a vertex or index offset with no buffer bound as a memory address.
  bool followsWebglRules() const noexcept { return followsWebglRules_; }
  // call + " failed (EGL error 0x%04X)" with eglGetError's code.
  std::string eglErrorText(std::string_view call) const;

  // The EGL side, for the texture import.
  EglState& egl() noexcept { return *egl_; }
  const EglState& egl() const noexcept { return *egl_; }

 private:
  GlContext();
  bool createSurface(std::string& error);
  bool createContext(std::string& error);
  void readContextExtensions();

  std::unique_ptr<EglState> egl_;
  Options options_;
  bool followsWebglRules_ = false;
  GlFunctions gl_;
  std::string description_;
};

}  // namespace tessaro::audio_engine::video
