#pragma once
// The six noise textures of preset shaders, made once when the renderer is built, and the nearest
// filtering sampler that "sampler_pw_noise_lq" uses with the low-quality noise.
#include <GLES3/gl3.h>

#include <array>
#include <cstdint>

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class NoiseTextures {
 public:
  // Draws every byte from the state (1,052,672 steps) and uploads the textures.
  NoiseTextures(RendererHost& host, std::uint32_t* randomState);

  GLuint noiseLq() const { return textures_[0]; }
  GLuint noiseLqLite() const { return textures_[1]; }
  GLuint noiseMq() const { return textures_[2]; }
  GLuint noiseHq() const { return textures_[3]; }
  GLuint noiseVolLq() const { return textures_[4]; }
  GLuint noiseVolHq() const { return textures_[5]; }
  GLuint nearestSampler() const { return sampler_; }

 private:
  std::array<GLuint, 6> textures_{};
  GLuint sampler_ = 0;
};

// Uploads RGBA bytes into a bound 2-D or 3-D texture with the visualizer's texture settings: unpack
// alignment 1, mipmaps, REPEAT, trilinear filtering and the context's largest anisotropy.
void uploadRepeatingTexture(RendererHost& host, GLenum target, GLuint texture, GLsizei width, GLsizei height,
                            GLsizei depth, const std::uint8_t* bytes);

}  // namespace tessaro::audio_engine::video::bc
