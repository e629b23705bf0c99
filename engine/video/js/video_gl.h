#pragma once
// VideoGl: the JavaScript class through which the application draws with OpenGL ES 3 from its own
// thread. Each instance owns a GL context (optionally sharing objects with an export's context) and
// an RGB8 drawing buffer, and exposes the GL entry points under their C names; GL objects are plain
// numbers. Every method acts on whatever context is current on the calling thread.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <napi.h>

#include "engine/video/gl/drawing/drawing_buffer.h"
#include "engine/video/gl/context/gl_context.h"

namespace tessaro::audio_engine::video {

class VideoGl : public Napi::ObjectWrap<VideoGl> {
 public:
  static Napi::Function define(Napi::Env env);
  // The instance behind a JavaScript value, or null when the value is no VideoGl.
  static VideoGl* unwrap(const Napi::Value& value);

  explicit VideoGl(const Napi::CallbackInfo& info);
  ~VideoGl() override;

  using Method = Napi::Value (*)(VideoGl& self, const Napi::CallbackInfo& info);
  struct MethodEntry {
    const char* name;
    Method method;
  };

  GlContext& context() { return *context_; }
  DrawingBuffer& drawingBuffer() { return *drawingBuffer_; }
  const GlFunctions& gl() const { return context_->gl(); }
  std::vector<float>& floatScratch() { return floatScratch_; }
  std::vector<std::int32_t>& intScratch() { return intScratch_; }
  // Whether a check of the binding's own lets the call reach GL. A refusal is recorded as an error
  // of the binding's own, which glGetError reports before GL's; as in GL, a second one is not
  // recorded while the first waits.
  bool passes(GLenum check) {
    if (check == GL_NO_ERROR) return true;
    if (ownError_ == GL_NO_ERROR) ownError_ = check;
    return false;
  }
  // An error that the binding took from GL, which glGetError then reports as GL would have.
  void holdError(GLenum error) { passes(error); }
  GLenum takeError() { return std::exchange(ownError_, static_cast<GLenum>(GL_NO_ERROR)); }

 private:
  Napi::Value dispatch(const Napi::CallbackInfo& info);

  std::unique_ptr<GlContext> context_;
  std::unique_ptr<DrawingBuffer> drawingBuffer_;
  std::vector<float> floatScratch_;
  std::vector<std::int32_t> intScratch_;
  GLenum ownError_ = GL_NO_ERROR;
};

// The method tables: the instance's own methods, the GL method families and the pixel transfers.
const std::vector<VideoGl::MethodEntry>& videoGlOwnMethods();
const std::vector<VideoGl::MethodEntry>& videoGlFamilyMethods();
const std::vector<VideoGl::MethodEntry>& videoGlPixelMethods();

}  // namespace tessaro::audio_engine::video
