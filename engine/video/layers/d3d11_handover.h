#pragma once
// The part of the export's Direct3D 11 hand-over that waits for the encoder: a ring texture may be
// rendered into again only once the encoder released it, and the export ends only once it released
// them all. The ring's textures come from a TextureDevice; the waits only compare them.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/video/gl/texture_device.h"

namespace tessaro::audio_engine::video {

class D3d11Handover {
 public:
  // Shared with the encoder's release notice, which clears a texture's flag under the mutex and
  // notifies the condition variable.
  struct Releases {
    std::mutex mutex;
    std::condition_variable released;
    std::map<TextureDevice::Texture, int> inUse;  // a texture not in the map counts as released
  };

  D3d11Handover() = default;
  D3d11Handover(const D3d11Handover&) = delete;
  D3d11Handover& operator=(const D3d11Handover&) = delete;
  virtual ~D3d11Handover() = default;

  // Waits until the ring texture is released; false with the export's failure text, "the export
  // stopped", or "the encoder released no frame for <time-out> s".
  static bool awaitReleased(D3d11Handover& handover, TextureDevice::Texture ringTexture, std::string& error);
  // Waits until no texture is in use, with the same failures.
  static bool awaitAllReleased(D3d11Handover& handover, std::string& error);

  TextureDevice* device = nullptr;  // the ring's textures; not owned
  std::shared_ptr<Releases> releases = std::make_shared<Releases>();
  double releaseTimeoutMs = 5000;
  // The export's status, under its own lock (taken after the Releases lock).
  std::mutex statusMutex;
  std::string failure;
  bool stopRequested = false;
};

}  // namespace tessaro::audio_engine::video
