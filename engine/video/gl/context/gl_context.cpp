/*
 * Builds, shares and tears down GL ES 3 contexts on EGL. create loads the libraries, resolves the
 * EGL entry points, initializes the display and picks a config; createSurface and createContext
 * then finish the work, for createShared as well. Each result goes into EglState as soon as it
 * exists, so after a failure the destructor undoes just the steps that were done. Contexts on one
 * display are tied together by the count in DisplayUses, and the last one terminates it. The GL
 * calls need this context to be current on the calling thread.
 */
#include "engine/video/gl/context/gl_context.h"

#include <cstdio>
#include <vector>

#include "engine/core/system/files.h"
#include "engine/video/gl/context/display_uses.h"
#include "engine/video/gl/context/egl_state.h"
#include "engine/video/gl/context/extension_words.h"
#include "platform/gl/display_platform.h"
#include "platform/gl/driver_modules.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr GLenum kPrimitiveRestartFixedIndex = 0x8D69;
constexpr GLenum kRequestableExtensionsAngle = 0x93A8;
constexpr EGLint kDeviceExt = 0x322C;
constexpr EGLint kD3d11DeviceAngle = 0x33A1;

struct ContextAttribute {
  const char* displayExtension;
  std::vector<EGLint> attributes;
};

// Appended with WebGL compatibility on, for each display extension that is listed.
const std::vector<ContextAttribute>& webglAttributes() {
  // Each row holds key and value pairs for the attribute list. The first row must stay first,
  // because createContext reads it through front() to set followsWebglRules_.
  static const std::vector<ContextAttribute> table = {
      {"EGL_ANGLE_create_context_webgl_compatibility", {0x33AC, 1}},
      {"EGL_CHROMIUM_create_context_bind_generates_resource", {0x33AD, 0}},
      {"EGL_ANGLE_create_context_client_arrays", {0x3452, 0}},
      {"EGL_ANGLE_robust_resource_initialization", {0x3453, 1}},
      {"EGL_ANGLE_create_context_backwards_compatible", {0x3483, 0}},
      {"EGL_EXT_create_context_robustness", {0x30BF, 1, 0x3138, 0x31BF}},
  };
  return table;
}

// Fits the loader's plain callback shape: the libraries travel through the void pointer and get
// their const back here.
void* resolveGl(const char* name, void* libraries) {
  return static_cast<const platform::gl::GlesLibraries*>(libraries)->glEntry(name);
}

std::string textOrQuestionMark(const char* text) { return text != nullptr ? text : "?"; }

}  // namespace

GlContext::GlContext() : egl_(std::make_unique<EglState>()) {}

std::unique_ptr<GlContext> GlContext::create(const Options& options, std::string& error) {
  const std::string directory = core::pathToUtf8(options.libraryDirectory);
  auto libraries = platform::gl::GlesLibraries::load(directory, error);
  if (!libraries) return nullptr;

  std::unique_ptr<GlContext> context(new GlContext);
  EglState& egl = *context->egl_;
  egl.libraries = std::make_shared<const platform::gl::GlesLibraries>(std::move(*libraries));
// One pass resolves every entry by its own name, the next stops at the first null. The display is
// still unset at this point, so the destructor returns before calling an entry that may be
// missing.
#define TSO_VIDEO_EGL_RESOLVE(name, type) egl.name = reinterpret_cast<type>(egl.libraries->eglEntry(#name));
  TSO_VIDEO_EGL_FUNCTIONS(TSO_VIDEO_EGL_RESOLVE)
#undef TSO_VIDEO_EGL_RESOLVE
#define TSO_VIDEO_EGL_CHECK(name, type) \
  if (egl.name == nullptr) {            \
    error = "libEGL has no " #name;     \
    return nullptr;                     \
  }
  TSO_VIDEO_EGL_FUNCTIONS(TSO_VIDEO_EGL_CHECK)
#undef TSO_VIDEO_EGL_CHECK

  EGLDisplay display = egl.eglGetPlatformDisplayEXT(platform::gl::kDisplayPlatform, EGL_DEFAULT_DISPLAY,
                                                    platform::gl::kDisplayAttributes);
  {
    // One lock covers both the initialization and the count; otherwise another context's
    // destructor could reach zero and terminate the display between the two.
    std::lock_guard lock(DisplayUses::mutex());
    if (display == EGL_NO_DISPLAY || !egl.eglInitialize(display, nullptr, nullptr)) {
      error = context->eglErrorText("eglInitialize");
      return nullptr;  // the display stays unknown, so destruction gives nothing back
    }
    // A display not yet in the map starts at 0, so its first context makes the count 1.
    ++DisplayUses::counts()[display];
    platform::gl::pinDriverModules();
    egl.display = display;
    egl.holdsDisplayUse = true;
  }
  const char* extensions = egl.eglQueryString(display, EGL_EXTENSIONS);
  egl.displayExtensions = extensions != nullptr ? extensions : "";

  const EGLint configAttributes[] = {EGL_RED_SIZE,     8, EGL_GREEN_SIZE,      8,
                                     EGL_BLUE_SIZE,    8, EGL_ALPHA_SIZE,      8,
                                     EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // The call can succeed with no matching config, hence the second test.
  if (!egl.eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
    error = context->eglErrorText("eglChooseConfig");
    return nullptr;
  }
  egl.config = config;
  if (!context->createSurface(error)) return nullptr;
  egl.eglBindAPI(EGL_OPENGL_ES_API);
  // Must come before createContext, which reads the WebGL option.
  context->options_ = options;
  if (!context->createContext(error)) return nullptr;
  return context;
}

std::unique_ptr<GlContext> GlContext::createShared(std::string& error) const {
  std::unique_ptr<GlContext> context(new GlContext);
  EglState& egl = *context->egl_;
  // Copies the libraries, entry points, config and the flag for the display use, which the extra
  // count below backs. Surface and context are cleared at once, or the new object's destructor
  // would destroy those of this one.
  egl = *egl_;
  egl.surface = EGL_NO_SURFACE;
  egl.context = EGL_NO_CONTEXT;
  egl.shareWith = egl_->context;
  {
    std::lock_guard lock(DisplayUses::mutex());
    ++DisplayUses::counts()[egl.display];
  }
  if (!context->createSurface(error)) return nullptr;
  context->options_ = options_;
  if (!context->createContext(error)) return nullptr;
  return context;
}

// The 1 by 1 pbuffer serves as both draw and read surface whenever this context is made current.
bool GlContext::createSurface(std::string& error) {
  const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  egl_->surface = egl_->eglCreatePbufferSurface(egl_->display, egl_->config, attributes);
  if (egl_->surface == EGL_NO_SURFACE) {
    error = eglErrorText("eglCreatePbufferSurface");
    return false;
  }
  return true;
}

bool GlContext::createContext(std::string& error) {
  EglState& egl = *egl_;
  std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0};
  if (options_.webglCompatibility) {
    for (const ContextAttribute& entry : webglAttributes()) {
      if (hasExtensionWord(egl.displayExtensions, entry.displayExtension)) {
        attributes.insert(attributes.end(), entry.attributes.begin(), entry.attributes.end());
      }
    }
    // The option alone is not enough: the flag is set only when the display lists the first row's
    // extension.
    followsWebglRules_ = hasExtensionWord(egl.displayExtensions, webglAttributes().front().displayExtension);
  }
  // The terminator has to follow the optional pairs, as EGL stops reading there.
  attributes.push_back(EGL_NONE);
  egl.context = egl.eglCreateContext(egl.display, egl.config, egl.shareWith, attributes.data());
  if (egl.context == EGL_NO_CONTEXT) {
    error = eglErrorText("eglCreateContext");
    return false;
  }
  // Comes before the GL calls below, which act on the current context. The context stays current
  // on the calling thread after success.
  if (!egl.eglMakeCurrent(egl.display, egl.surface, egl.surface, egl.context)) {
    error = eglErrorText("eglMakeCurrent");
    return false;
  }
  std::string missing;
  if (!gl_.load(resolveGl, const_cast<platform::gl::GlesLibraries*>(egl.libraries.get()), missing)) {
    error = "libGLESv2 has no " + missing;
    return false;
  }
  gl_.glEnable(kPrimitiveRestartFixedIndex);
  // Drops an error glEnable may have raised, so that it neither fails the creation nor shows up in
  // a later check.
  gl_.glGetError();

  description_ = "EGL (" + textOrQuestionMark(egl.eglQueryString(egl.display, EGL_VENDOR)) + ", " +
                 textOrQuestionMark(egl.eglQueryString(egl.display, EGL_VERSION)) + "); " +
                 textOrQuestionMark(reinterpret_cast<const char*>(gl_.glGetString(GL_RENDERER))) + "; " +
                 textOrQuestionMark(reinterpret_cast<const char*>(gl_.glGetString(GL_VERSION)));
  if (options_.webglCompatibility) description_ += "; WebGL compatibility";
  readContextExtensions();
  return true;
}

void GlContext::readContextExtensions() {
  const auto* text = reinterpret_cast<const char*>(gl_.glGetString(GL_EXTENSIONS));
  egl_->contextExtensions = text != nullptr ? text : "";
}

// Unbinds the context if this thread has it current, since EGL puts off destroying a current one.
// Context and surface go before the display use, because they need the display still initialized.
GlContext::~GlContext() {
  EglState& egl = *egl_;
  // Without a display no count was taken and nothing was created.
  if (egl.display == EGL_NO_DISPLAY) return;
  if (egl.eglGetCurrentContext != nullptr && egl.context != EGL_NO_CONTEXT &&
      egl.eglGetCurrentContext() == egl.context) {
    egl.eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (egl.context != EGL_NO_CONTEXT) egl.eglDestroyContext(egl.display, egl.context);
  if (egl.surface != EGL_NO_SURFACE) egl.eglDestroySurface(egl.display, egl.surface);
  if (egl.holdsDisplayUse) {
    std::lock_guard lock(DisplayUses::mutex());
    auto& counts = DisplayUses::counts();
    auto found = counts.find(egl.display);
    // With two contexts on a display, the first destructor leaves 1 and the second reaches 0,
    // erases the entry and terminates. The lock is held throughout, so no create can initialize
    // the display in between.
    if (found != counts.end() && --found->second == 0) {
      counts.erase(found);
      egl.eglTerminate(egl.display);
      if (egl.eglReleaseThread != nullptr) egl.eglReleaseThread();
    }
  }
}

bool GlContext::makeCurrent() {
  return egl_->eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, egl_->context) == EGL_TRUE;
}

// Unbinds the calling thread without asking whether this context is the one it has current.
void GlContext::releaseCurrent() {
  egl_->eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GlContext::isCurrent() const {
  return egl_->eglGetCurrentContext != nullptr && egl_->eglGetCurrentContext() == egl_->context;
}

bool GlContext::hasExtension(std::string_view name) const {
  return hasExtensionWord(egl_->contextExtensions, name);
}

// An extension already listed returns at once. Otherwise it is requested and the list read again,
// so the result tells what the context now reports, not merely that the request was made.
bool GlContext::requestExtension(std::string_view name) {
  if (hasExtension(name)) return true;
  const auto* requestable = reinterpret_cast<const char*>(gl_.glGetString(kRequestableExtensionsAngle));
  gl_.glGetError();
  if (requestable == nullptr || !hasExtensionWord(requestable, name)) return false;
  // A string_view need not end in a null character, which the C call relies on.
  const std::string terminated(name);
  gl_.glRequestExtensionANGLE(terminated.c_str());
  readContextExtensions();
  return hasExtension(name);
}

void* GlContext::d3d11Device() {
  EglState& egl = *egl_;
  // Both entries are looked up together; when the first is not found, the next call tries again.
  if (egl.eglQueryDisplayAttribEXT == nullptr) {
    egl.eglQueryDisplayAttribEXT =
        reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(egl.eglGetProcAddress("eglQueryDisplayAttribEXT"));
    egl.eglQueryDeviceAttribEXT =
        reinterpret_cast<PFNEGLQUERYDEVICEATTRIBEXTPROC>(egl.eglGetProcAddress("eglQueryDeviceAttribEXT"));
  }
  if (egl.eglQueryDisplayAttribEXT == nullptr || egl.eglQueryDeviceAttribEXT == nullptr) return nullptr;
  EGLAttrib device = 0;
  // The way leads from the display to its EGL device, and from there to the D3D11 device.
  if (!egl.eglQueryDisplayAttribEXT(egl.display, kDeviceExt, &device) || device == 0) return nullptr;
  EGLAttrib d3d11 = 0;
  if (!egl.eglQueryDeviceAttribEXT(reinterpret_cast<EGLDeviceEXT>(device), kD3d11DeviceAngle, &d3d11)) {
    return nullptr;
  }
  return reinterpret_cast<void*>(d3d11);
}

// Does nothing for null or before importD3d11Texture has resolved the entry, when it cannot have
// made an image yet.
void GlContext::destroyImage(void* image) {
  if (image != nullptr && egl_->eglDestroyImageKHR != nullptr) egl_->eglDestroyImageKHR(egl_->display, image);
}

// Reading the EGL error also resets it, so this must directly follow the failed call. A code of
// 12291 prints as 0x3003; even eight hex digits fit the buffer.
std::string GlContext::eglErrorText(std::string_view call) const {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(egl_->eglGetError()));
  return std::string(call) + " failed (EGL error " + code + ")";
}

}  // namespace tessaro::audio_engine::video
