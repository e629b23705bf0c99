#pragma once
// The named pictures that preset shaders sample: "clouds2", which also answers for every name not
// entered, and "empty".
#include <GLES3/gl3.h>

#include <map>
#include <string>
#include <string_view>

#include "engine/video/gl/images/rgba_image.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class ImageTextures {
 public:
  explicit ImageTextures(RendererHost& host) : host_(host) {}
  // Each picture is uploaded at its own size; an empty picture (no pixels, or fewer bytes than its
  // size needs) is not entered.
  void setImages(const RgbaImage& clouds, const RgbaImage& empty);
  // The texture of that name, else the one of "clouds2", else 0.
  GLuint texture(std::string_view name) const;

 private:
  void enter(const std::string& name, const RgbaImage& image);

  RendererHost& host_;
  std::map<std::string, GLuint, std::less<>> textures_;
};

}  // namespace tessaro::audio_engine::video::bc
