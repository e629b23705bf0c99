// A libEGL that hands every call to the system's, except that eglGetProcAddress finds no
// glRequestExtensionANGLE: with the system's libGLESv2, which does not export that name, the GL
// table can't be completed.
#include <EGL/egl.h>
#include <dlfcn.h>

#include <cstring>

namespace {

// Exported by the system's libEGL, or else (as its extensions) found through its eglGetProcAddress.
void* real(const char* name) {
  // Opened once, on the first lookup, and never closed, since the entries cached from it have to
  // stay valid. RTLD_LOCAL keeps its symbols out of the global scope, as they have the same names
  // as the exports here.
  static void* library = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  if (void* entry = ::dlsym(library, name)) return entry;
  using GetProcAddress = void* (*)(const char*);
  // Looked up through the handle: the plain name would reach the eglGetProcAddress defined below,
  // which itself goes through real().
  static auto getProcAddress = reinterpret_cast<GetProcAddress>(::dlsym(library, "eglGetProcAddress"));
  return getProcAddress != nullptr ? getProcAddress(name) : nullptr;
}

// Function is a function type, not a pointer, so the macro below can pass its result and
// parameters as they stand, for instance EGLBoolean(EGLenum api).
template <typename Function>
Function* realEntry(const char* name) {
  return reinterpret_cast<Function*>(real(name));
}

}  // namespace

// Parameters and arguments come as lists in parentheses, so their commas don't split the macro's
// own arguments. The entry is looked up on the first call and kept; #name makes the exported name
// the one looked up too.
#define TSO_FORWARD(result, name, parameters, arguments)                            \
  extern "C" __attribute__((visibility("default"))) result name parameters {        \
    static auto* entry = realEntry<result parameters>(#name);                        \
    return entry arguments;                                                          \
  }

TSO_FORWARD(EGLDisplay, eglGetPlatformDisplayEXT, (EGLenum platform, void* display, const EGLint* attributes),
            (platform, display, attributes))
TSO_FORWARD(EGLBoolean, eglInitialize, (EGLDisplay display, EGLint* major, EGLint* minor), (display, major, minor))
TSO_FORWARD(EGLBoolean, eglTerminate, (EGLDisplay display), (display))
TSO_FORWARD(const char*, eglQueryString, (EGLDisplay display, EGLint name), (display, name))
TSO_FORWARD(EGLBoolean, eglChooseConfig,
            (EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size, EGLint* count),
            (display, attributes, configs, size, count))
TSO_FORWARD(EGLSurface, eglCreatePbufferSurface, (EGLDisplay display, EGLConfig config, const EGLint* attributes),
            (display, config, attributes))
TSO_FORWARD(EGLBoolean, eglDestroySurface, (EGLDisplay display, EGLSurface surface), (display, surface))
TSO_FORWARD(EGLBoolean, eglBindAPI, (EGLenum api), (api))
TSO_FORWARD(EGLContext, eglCreateContext,
            (EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes),
            (display, config, share, attributes))
TSO_FORWARD(EGLBoolean, eglDestroyContext, (EGLDisplay display, EGLContext context), (display, context))
TSO_FORWARD(EGLBoolean, eglMakeCurrent, (EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context),
            (display, draw, read, context))
TSO_FORWARD(EGLContext, eglGetCurrentContext, (), ())
TSO_FORWARD(EGLint, eglGetError, (), ())
TSO_FORWARD(EGLBoolean, eglReleaseThread, (), ())

extern "C" __attribute__((visibility("default"))) __eglMustCastToProperFunctionPointerType eglGetProcAddress(
    const char* name) {
  // Has to come before the forward: the system's eglGetProcAddress can know this name, and its
  // answer would complete the table.
  if (std::strcmp(name, "glRequestExtensionANGLE") == 0) return nullptr;
  static auto* entry = realEntry<__eglMustCastToProperFunctionPointerType(const char*)>("eglGetProcAddress");
  return entry(name);
}
