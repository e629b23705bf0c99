/*
 * Exposes a GL context and its drawing buffer to JavaScript and implements the methods that
 * concern the instance itself. Rows of a name and a function, gathered from three tables, become
 * instance methods that all enter through dispatch, which finds its row in the callback's data.
 * Construction makes the context first, then the drawing buffer on it, then joins the context to
 * this thread's trackers under its EGL handle; destruction needs that handle before the context
 * goes. GL errors that the binding consumes are kept in the instance.
 */
#include "engine/video/js/video_gl.h"

#include <algorithm>
#include <string>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/gl/context/egl_state.h"
#include "engine/video/js/attribute_strides.h"
#include "engine/video/js/buffer_objects.h"
#include "engine/video/js/context_handle.h"
#include "engine/video/js/executables_in_use.h"
#include "engine/video/js/js_arguments.h"
#include "engine/video/js/transfer_bounds.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr const char* kUsage = "new VideoGl({ libraryDirectory, width, height, webglCompatibility })";

// Every instance carries this tag, so that a VideoGl is told from any other object.
constexpr napi_type_tag kVideoGlTag = {0x3b1f6a0e52c94d07ULL, 0xb86e2d417f0a9c13ULL};

// Contexts that share objects name one context of their group: the export's for those made to share
// with it, which is itself made without sharing.
const void* shareGroupOf(const GlContext& context) {
  // An export's context and every context made to share with it give the same pointer here, so the
  // trackers can treat them as one group.
  const EglState& egl = context.egl();
  return egl.shareWith != EGL_NO_CONTEXT ? egl.shareWith : egl.context;
}

// The drawing buffer's storage is a texture: a size GL refuses for one is refused here, since
// drivers mishandle those far past the limit before refusing them.
void requireBufferSize(const GlFunctions& gl, Napi::Env env, const std::string& name, std::uint32_t width,
                       std::uint32_t height) {
  // Asks for level 0 of a 2D texture, the same check a texture call would meet, before any storage
  // is requested.
  if (js::checkTextureSize(gl, false, GL_TEXTURE_2D, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                           1) == GL_NO_ERROR) {
    return;
  }
  GLint most = 0;
  gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  throw Napi::RangeError::New(env, name + ": the width and height must not exceed " + std::to_string(most));
}

// Converts as JavaScript does, to a number and then to a 32-bit integer, and raises whatever is
// not positive to 1: 640.9 gives 640, while 0, -5 and a missing option give 1. The constructor
// therefore starts with a buffer of at least one pixel, although resizeDrawingBuffer lets 0
// through.
std::uint32_t bufferSide(const Napi::Value& value) {
  const std::int32_t side = jsmath::toInt32(value.ToNumber().DoubleValue());
  return side <= 0 ? 1u : static_cast<std::uint32_t>(side);
}

}  // namespace

Napi::Function VideoGl::define(Napi::Env env) {
  std::vector<PropertyDescriptor> properties;
  for (const auto* table : {&videoGlOwnMethods(), &videoGlFamilyMethods(), &videoGlPixelMethods()}) {
    for (const MethodEntry& entry : *table) {
      // The row's address travels as the callback's data, which Node-API takes as a plain void
      // pointer, hence the cast; dispatch makes it const again. The rows must stay at the same
      // address for as long as the class can be called.
      properties.push_back(InstanceMethod(entry.name, &VideoGl::dispatch, napi_default,
                                          const_cast<MethodEntry*>(&entry)));
    }
  }
  return DefineClass(env, "VideoGl", properties);
}

VideoGl* VideoGl::unwrap(const Napi::Value& value) {
  // The tag is tested before Unwrap, which would otherwise take another class's native pointer for
  // a VideoGl. The constructor sets the tag last, so an object whose construction threw does not
  // pass either.
  if (!value.IsObject() || !value.As<Napi::Object>().CheckTypeTag(&kVideoGlTag)) return nullptr;
  return Napi::ObjectWrap<VideoGl>::Unwrap(value.As<Napi::Object>());
}

VideoGl::VideoGl(const Napi::CallbackInfo& info) : Napi::ObjectWrap<VideoGl>(info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !(info[0].IsObject() || info[0].IsFunction())) {
    throw Napi::TypeError::New(env, kUsage);
  }
  const auto options = info[0].As<Napi::Object>();
  GlContext::Options contextOptions;
  contextOptions.libraryDirectory = js::toText(options.Get("libraryDirectory"));
  // The default applies when the property is absent; one that is present but undefined goes
  // through toBool instead.
  contextOptions.webglCompatibility =
      options.Has("webglCompatibility") ? js::toBool(options.Get("webglCompatibility")) : true;
  const std::shared_ptr<GlContext> shareWith = contextOfHandle(options.Get("shareWith"));

  std::string error;
  // When shareWith names a context, contextOptions plays no part: the new context comes from its
  // partner.
  context_ = shareWith ? shareWith->createShared(error) : GlContext::create(contextOptions, error);
  if (!context_) throw Napi::Error::New(env, "VideoGl: " + error);
  const std::uint32_t width = bufferSide(options.Get("width"));
  const std::uint32_t height = bufferSide(options.Get("height"));
  requireBufferSize(context_->gl(), env, "VideoGl", width, height);
  drawingBuffer_ = std::make_unique<DrawingBuffer>(&context_->gl(), width, height);
  // Joined after the option and size checks, because a constructor that throws does not run the
  // destructor, and its forget calls would be missed.
  js::ExecutablesInUse::ofThisThread().join(context_->egl().context, shareGroupOf(*context_));
  js::BufferObjects::ofThisThread().join(context_->egl().context, shareGroupOf(*context_));
  // The context may have the EGL handle of one destroyed elsewhere, whose strides do not hold here.
  js::AttributeStrides::ofThisThread().forget(context_->egl().context);
  info.This().As<Napi::Object>().TypeTag(&kVideoGlTag);
}

VideoGl::~VideoGl() {
  // GL deletes act on whichever context is current, where the buffer's names may belong to other
  // objects. The mark must be set before drawingBuffer_ is destroyed below.
  if (drawingBuffer_ && (!context_ || !context_->isCurrent())) drawingBuffer_->abandoned = true;
  if (context_) {
    js::ExecutablesInUse::ofThisThread().forget(context_->egl().context);
    js::AttributeStrides::ofThisThread().forget(context_->egl().context);
    js::BufferObjects::ofThisThread().forget(context_->egl().context);
  }
  std::vector<std::int32_t>().swap(intScratch_);
  std::vector<float>().swap(floatScratch_);
  // The buffer holds a pointer to the context's function table, so it goes before the context.
  drawingBuffer_.reset();
  context_.reset();
}

Napi::Value VideoGl::dispatch(const Napi::CallbackInfo& info) {
  return static_cast<const MethodEntry*>(info.Data())->method(*this, info);
}

namespace {

Napi::Value description(VideoGl& self, const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), self.context().description());
}

Napi::Value makeCurrent(VideoGl& self, const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), self.context().makeCurrent());
}

Napi::Value requestExtension(VideoGl& self, const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), self.context().requestExtension(js::toText(info[0])));
}

Napi::Value drawingBufferFramebuffer(VideoGl& self, const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), self.drawingBuffer().framebuffer());
}

// Negative sizes are refused: the buffer's size is what readDrawingBuffer sizes its work from.
Napi::Value resizeDrawingBuffer(VideoGl& self, const Napi::CallbackInfo& info) {
  const std::int32_t width = js::toInt32(info[0]);
  const std::int32_t height = js::toInt32(info[1]);
  if (width < 0 || height < 0) {
    throw Napi::RangeError::New(info.Env(), "resizeDrawingBuffer: the width and height must not be negative");
  }
  // Checked before the resize, so a refused size throws while the buffer still has its old one.
  requireBufferSize(self.gl(), info.Env(), "resizeDrawingBuffer", static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height));
  self.drawingBuffer().resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  return info.Env().Undefined();
}

// Reads with the application's other pack state set aside (row length, skips, a pack buffer), so
// that exactly width*height*4 bytes land at the start of the destination.
Napi::Value readDrawingBuffer(VideoGl& self, const Napi::CallbackInfo& info) {
  const js::ByteView view = js::toByteView(info[0]);
  DrawingBuffer& buffer = self.drawingBuffer();
  // The first factor is widened so that the product is formed in 64 bits: 32768 by 32768 by 4 is
  // 2^32, which would wrap to 0 in 32 bits and let an array of any length pass.
  const std::uint64_t needed = std::uint64_t{buffer.width()} * buffer.height() * 4;
  if (view.bytes < needed) {
    throw Napi::RangeError::New(info.Env(), "readDrawingBuffer: the array holds fewer than width*height*4 bytes");
  }
  // A buffer with a side of 0 has nothing to read, and the pack state is left untouched.
  if (needed == 0) return info.Env().Undefined();
  const GlFunctions& gl = self.gl();
  const GLenum names[] = {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
  GLint saved[3] = {};
  GLint packBuffer = 0;
  for (int i = 0; i < 3; ++i) gl.glGetIntegerv(names[i], &saved[i]);
  gl.glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  for (GLenum name : names) gl.glPixelStorei(name, 0);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  buffer.readPixels(static_cast<std::uint8_t*>(view.data));
  // Taken before the restoring calls, so that the check after the rebind sees that call's error
  // alone. Holding it lets the application still learn of it through glGetError.
  self.holdError(gl.glGetError());
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  // Bound again by name, the pack binding holds what the name now names, where GL took the name.
  if (gl.glGetError() == GL_NO_ERROR) {
    GLint array = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
    js::BufferObjects::ofThisThread().bind(gl, self.context().egl().eglGetCurrentContext(), static_cast<GLuint>(array),
                                           GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  }
  for (int i = 0; i < 3; ++i) gl.glPixelStorei(names[i], saved[i]);
  return info.Env().Undefined();
}

}  // namespace

// The table is built on the first call and then kept, since define hands out the addresses of its
// rows.
const std::vector<VideoGl::MethodEntry>& videoGlOwnMethods() {
  static const std::vector<VideoGl::MethodEntry> methods = {
      {"description", description},
      {"makeCurrent", makeCurrent},
      {"requestExtension", requestExtension},
      {"drawingBufferFramebuffer", drawingBufferFramebuffer},
      {"resizeDrawingBuffer", resizeDrawingBuffer},
      {"readDrawingBuffer", readDrawingBuffer},
  };
  return methods;
}

}  // namespace tessaro::audio_engine::video
