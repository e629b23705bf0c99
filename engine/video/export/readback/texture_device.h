#pragma once
// What the texture handover needs of the GPU device that its NV12 textures live on: ANGLE's
// Direct3D 11 device on the system the export was designed for. The GL of this platform offers no
// such device, so the handover is never built here outside tests, which give it a device of their
// own.
#include <string>

#include "engine/video/gl/gl_functions.h"

namespace tessaro::audio_engine::video {

class TextureDevice {
 public:
  TextureDevice() = default;
  TextureDevice(const TextureDevice&) = delete;
  TextureDevice& operator=(const TextureDevice&) = delete;
  virtual ~TextureDevice() = default;

  // The device as a sink's attachment names it.
  virtual void* device() = 0;
  // Lets the encoder's threads use the device beside GL; empty, or why not.
  virtual std::string protectMultithreaded() = 0;
  // A width x height NV12 texture bound as render target and shader resource, or null with error.
  virtual void* createNv12Texture(int width, int height, std::string& error) = 0;
  // Makes one plane (0 luma, 1 chroma) of the texture the storage of the GL texture; the image that
  // ties them, or null with error.
  virtual void* importPlane(GLuint glTexture, void* texture, int plane, std::string& error) = 0;
  virtual void destroyImage(void* image) = 0;
  virtual void releaseTexture(void* texture) = 0;
};

}  // namespace tessaro::audio_engine::video
