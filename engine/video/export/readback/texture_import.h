#pragma once
// What the texture handover needs of the GL side beside the device's textures: the Direct3D 11
// device the textures live on (as the sink's attachment names it), its protection for the
// encoder's threads, and the import of a texture's planes as GL textures through EGL images.
#include <functional>
#include <string>

#include "engine/video/gl/context/gl_context.h"
#include "engine/video/gl/context/texture_device.h"

namespace tessaro::audio_engine::video {

struct TextureImport {
  void* device = nullptr;
  // Empty, or why the device cannot be used beside GL.
  std::function<std::string()> protectMultithreaded;
  // Makes one plane (0 luma, 1 chroma) of the texture the storage of the GL texture; the image
  // that ties them, or null with error.
  std::function<void*(GLuint glTexture, TextureDevice::Texture texture, int plane, std::string& error)> importPlane;
  std::function<void(void*)> destroyImage;
};

// The export context's: the device behind its display (none on this platform's GL), the plane
// import of the GL layer and its images.
TextureImport contextTextureImport(GlContext& context);

}  // namespace tessaro::audio_engine::video
