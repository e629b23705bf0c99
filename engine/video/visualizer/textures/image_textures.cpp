/*
 * Uploads two pictures as repeating textures and keeps their handles by name, so that a lookup for
 * an unknown name can fall back to "clouds2".
 */
#include "engine/video/visualizer/textures/image_textures.h"

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/textures/noise_textures.h"

namespace tessaro::audio_engine::video::bc {

void ImageTextures::setImages(const RgbaImage& clouds, const RgbaImage& empty) {
  enter("clouds2", clouds);
  enter("empty", empty);
}

void ImageTextures::enter(const std::string& name, const RgbaImage& image) {
  const auto needed = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                      static_cast<std::size_t>(image.height > 0 ? image.height : 0) * 4;
  // A negative side counts as 0 above and so ends here, before a texture is created. If "clouds2"
  // is rejected, texture() has no fallback and gives 0 for unknown names.
  if (needed == 0 || image.pixels.size() < needed) return;
  const GLuint texture = host_.createTexture();
  textures_[name] = texture;
  uploadRepeatingTexture(host_, GL_TEXTURE_2D, texture, image.width, image.height, 1, image.pixels.data());
}

GLuint ImageTextures::texture(std::string_view name) const {
  auto found = textures_.find(name);
  if (found == textures_.end()) found = textures_.find("clouds2");
  return found == textures_.end() ? 0 : found->second;
}

}  // namespace tessaro::audio_engine::video::bc
