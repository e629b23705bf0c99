#pragma once
// The device whose textures a video export hands to a hardware encoder (the Direct3D 11 device
// behind ANGLE's display in the design). No such device exists here: GlContext::d3d11Device answers
// null, so exports read their frames back; tests fake a device to exercise the hand-over.
#include <string>

namespace tessaro::audio_engine::video {

class TextureDevice {
 public:
  // A texture of the device, opaque to everyone but the device and the encoder.
  using Texture = void*;

  TextureDevice() = default;
  TextureDevice(const TextureDevice&) = delete;
  TextureDevice& operator=(const TextureDevice&) = delete;
  virtual ~TextureDevice() = default;

  // An NV12 texture of the size for the encoder's ring, or null with error set.
  virtual Texture createNv12Texture(int width, int height, std::string& error) = 0;
  virtual void destroyTexture(Texture texture) = 0;
};

}  // namespace tessaro::audio_engine::video
