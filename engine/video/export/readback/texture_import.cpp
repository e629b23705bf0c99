/*
 * Fills a TextureImport with the context's Direct3D 11 device and with callbacks that pass plane
 * imports and image releases on to that context.
 */
#include "engine/video/export/readback/texture_import.h"

#include "engine/video/gl/context/d3d11_texture_import.h"

namespace tessaro::audio_engine::video {

// The callbacks keep a reference to the context, so it must outlive the returned value and its
// copies.
TextureImport contextTextureImport(GlContext& context) {
  TextureImport import;
  import.device = context.d3d11Device();
  // ANGLE's Direct3D 11 device is made with multithread protection on.
  import.protectMultithreaded = [] { return std::string(); };
  import.importPlane = [&context](GLuint glTexture, TextureDevice::Texture texture, int plane, std::string& error) {
    return importD3d11Texture(context, glTexture, texture, plane, error);
  };
  import.destroyImage = [&context](void* image) { context.destroyImage(image); };
  return import;
}

}  // namespace tessaro::audio_engine::video
