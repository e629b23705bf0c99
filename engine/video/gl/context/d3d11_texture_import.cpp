/*
 * Checks the extensions, looks up three entry points on first need, creates an EGL image over the
 * plane and attaches it to the GL texture. A step that fails sets error and returns null. The
 * entry points and the extension text stay in the context's EglState for later imports. The GL
 * calls act on the thread's current context, so the given one must be current.
 */
#include "engine/video/gl/context/d3d11_texture_import.h"

#include "engine/video/gl/context/egl_state.h"
#include "engine/video/gl/context/extension_words.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr GLenum kRequestableExtensionsAngle = 0x93A8;
constexpr EGLenum kD3d11TextureAngle = 0x3484;
constexpr EGLint kD3d11TexturePlaneAngle = 0x3492;
constexpr const char* kEglImage = "GL_OES_EGL_image";

bool offerEglImage(GlContext& context) {
  EglState& egl = context.egl();
  if (hasExtensionWord(egl.contextExtensions, kEglImage)) return true;
  const GlFunctions& gl = context.gl();
  const auto* requestable = reinterpret_cast<const char*>(gl.glGetString(kRequestableExtensionsAngle));
  // Discards the error glGetString raises for a name the driver does not know, so that no later
  // check reports it.
  gl.glGetError();
  if (requestable == nullptr || !hasExtensionWord(requestable, kEglImage)) return false;
  gl.glRequestExtensionANGLE(kEglImage);
  const auto* extensions = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
  // Reading the list again shows whether the request took effect, and lets the next import return
  // at the first test.
  egl.contextExtensions = extensions != nullptr ? extensions : "";
  return hasExtensionWord(egl.contextExtensions, kEglImage);
}

}  // namespace

void* importD3d11Texture(GlContext& context, GLuint texture, void* d3d11Texture, int plane, std::string& error) {
  EglState& egl = context.egl();
  if (!hasExtensionWord(egl.displayExtensions, "EGL_ANGLE_image_d3d11_texture")) {
    error = "ANGLE has no EGL_ANGLE_image_d3d11_texture";
    return nullptr;
  }
  if (!offerEglImage(context)) {
    error = "ANGLE offers no GL_OES_EGL_image";
    return nullptr;
  }
  if (egl.eglCreateImageKHR == nullptr) {
    egl.eglCreateImageKHR = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(egl.eglGetProcAddress("eglCreateImageKHR"));
    egl.eglDestroyImageKHR =
        reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(egl.eglGetProcAddress("eglDestroyImageKHR"));
    egl.glEGLImageTargetTexture2DOES = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
        egl.eglGetProcAddress("glEGLImageTargetTexture2DOES"));
  }
  // Tested on each call, since a found eglCreateImageKHR skips the lookup even when one of the
  // other two is null.
  if (egl.eglCreateImageKHR == nullptr || egl.eglDestroyImageKHR == nullptr ||
      egl.glEGLImageTargetTexture2DOES == nullptr) {
    error = "ANGLE has no eglCreateImageKHR or glEGLImageTargetTexture2DOES";
    return nullptr;
  }
  const EGLint attributes[] = {kD3d11TexturePlaneAngle, plane, EGL_NONE};
  EGLImageKHR image = egl.eglCreateImageKHR(egl.display, EGL_NO_CONTEXT, kD3d11TextureAngle,
                                            static_cast<EGLClientBuffer>(d3d11Texture), attributes);
  if (image == EGL_NO_IMAGE_KHR) {
    error = context.eglErrorText("eglCreateImageKHR (a D3D11 texture's plane)");
    return nullptr;
  }
  const GlFunctions& gl = context.gl();
  // Takes away an older error, so that failure below belongs to the bind or the attachment.
  gl.glGetError();
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  egl.glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
  const GLenum failure = gl.glGetError();
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  if (failure != GL_NO_ERROR) {
    // The caller receives only null here and could not give the image back itself.
    context.destroyImage(image);
    error = "glEGLImageTargetTexture2DOES failed (GL error " + std::to_string(failure) + ")";
    return nullptr;
  }
  return image;
}

}  // namespace tessaro::audio_engine::video
