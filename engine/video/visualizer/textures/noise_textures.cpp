/*
 * Generates six noise pictures from one random state and uploads them through the same routine
 * that serves other repeating textures. The constructor creates the handles first, then walks a
 * table of sizes and zooms, making and uploading one picture at a time, and finally sets up a
 * nearest-filtering sampler. The pictures share the random state, so each depends on those made
 * before it.
 */
#include "engine/video/visualizer/textures/noise_textures.h"

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/textures/noise_data.h"

namespace tessaro::audio_engine::video::bc {

// The texture stays bound to `target` afterwards, and depth is used for GL_TEXTURE_3D alone.
void uploadRepeatingTexture(RendererHost& host, GLenum target, GLuint texture, GLsizei width, GLsizei height,
                            GLsizei depth, const std::uint8_t* bytes) {
  const auto& gl = host.gl();
  gl.glBindTexture(target, texture);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (target == GL_TEXTURE_3D) {
    gl.glTexImage3D(target, 0, GL_RGBA, width, height, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  } else {
    gl.glTexImage2D(target, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  }
  // Mipmaps are built from level 0, so this has to follow the upload; the minifying filter below
  // needs them.
  gl.glGenerateMipmap(target);
  gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
  if (target == GL_TEXTURE_3D) gl.glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_REPEAT);
  gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  host.applyMaxAnisotropy(target);
}

NoiseTextures::NoiseTextures(RendererHost& host, std::uint32_t* randomState) {
  for (auto& texture : textures_) texture = host.createTexture();
  struct Noise {
    int size;
    int zoom;
    bool volume;
  };
  // The order is fixed twice over: the getters return textures_ by position, and each entry takes
  // its bytes from where the previous one left the random state.
  constexpr Noise kNoise[] = {{256, 1, false}, {32, 1, false}, {256, 4, false},
                              {256, 8, false}, {32, 1, true},  {32, 4, true}};
  for (std::size_t i = 0; i < textures_.size(); ++i) {
    const auto& noise = kNoise[i];
    const auto bytes = noise.volume ? makeNoise3d(noise.size, noise.zoom, *randomState)
                                    : makeNoise2d(noise.size, noise.zoom, *randomState);
    uploadRepeatingTexture(host, noise.volume ? GL_TEXTURE_3D : GL_TEXTURE_2D, textures_[i], noise.size, noise.size,
                           noise.volume ? noise.size : 1, bytes.data());
  }
  const auto& gl = host.gl();
  sampler_ = host.createSampler();
  // A sampler object bound to a texture unit overrides the filters and wrapping stored in the
  // texture, so the same noise can be read both smoothly and as hard texels.
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

}  // namespace tessaro::audio_engine::video::bc
