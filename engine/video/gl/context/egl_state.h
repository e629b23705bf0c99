#pragma once
// What a GL context keeps of EGL: the two libraries, its display, surface, context and config, the
// extension texts, and the EGL entry points (the first fifteen resolved at creation, the rest on
// first need).
#ifndef EGL_EGL_PROTOTYPES
#define EGL_EGL_PROTOTYPES 0
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <memory>
#include <string>

#include "engine/video/gl/context/gl_functions.h"
#include "platform/gl/gles_libraries.h"

namespace tessaro::audio_engine::video {

// The entry points resolved at creation, in their order of resolution.
#define TSO_VIDEO_EGL_FUNCTIONS(X)                                   \
  X(eglGetPlatformDisplayEXT, PFNEGLGETPLATFORMDISPLAYEXTPROC)       \
  X(eglInitialize, PFNEGLINITIALIZEPROC)                             \
  X(eglTerminate, PFNEGLTERMINATEPROC)                               \
  X(eglQueryString, PFNEGLQUERYSTRINGPROC)                           \
  X(eglChooseConfig, PFNEGLCHOOSECONFIGPROC)                         \
  X(eglCreatePbufferSurface, PFNEGLCREATEPBUFFERSURFACEPROC)         \
  X(eglDestroySurface, PFNEGLDESTROYSURFACEPROC)                     \
  X(eglBindAPI, PFNEGLBINDAPIPROC)                                   \
  X(eglCreateContext, PFNEGLCREATECONTEXTPROC)                       \
  X(eglDestroyContext, PFNEGLDESTROYCONTEXTPROC)                     \
  X(eglMakeCurrent, PFNEGLMAKECURRENTPROC)                           \
  X(eglGetCurrentContext, PFNEGLGETCURRENTCONTEXTPROC)               \
  X(eglGetError, PFNEGLGETERRORPROC)                                 \
  X(eglGetProcAddress, PFNEGLGETPROCADDRESSPROC)                     \
  X(eglReleaseThread, PFNEGLRELEASETHREADPROC)

struct EglState {
  std::shared_ptr<const platform::gl::GlesLibraries> libraries;

  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  EGLConfig config = nullptr;
  EGLContext shareWith = EGL_NO_CONTEXT;
  bool holdsDisplayUse = false;

  std::string displayExtensions;
  std::string contextExtensions;

#define TSO_VIDEO_EGL_MEMBER(name, type) type name = nullptr;
  TSO_VIDEO_EGL_FUNCTIONS(TSO_VIDEO_EGL_MEMBER)
#undef TSO_VIDEO_EGL_MEMBER

  PFNEGLQUERYDISPLAYATTRIBEXTPROC eglQueryDisplayAttribEXT = nullptr;
  PFNEGLQUERYDEVICEATTRIBEXTPROC eglQueryDeviceAttribEXT = nullptr;
  PFNEGLCREATEIMAGEKHRPROC eglCreateImageKHR = nullptr;
  PFNEGLDESTROYIMAGEKHRPROC eglDestroyImageKHR = nullptr;
  PFNGLEGLIMAGETARGETTEXTURE2DOESPROC glEGLImageTargetTexture2DOES = nullptr;
};

}  // namespace tessaro::audio_engine::video
