#pragma once
#include <cstdint>
#include <functional>

#include "engine/video/gl/context/texture_device.h"

namespace tessaro::audio_engine::video {

// What a sink is offered when the export can hand it frames as Direct3D 11 textures.
struct D3d11Attachment {
  void* device = nullptr;  // the textures' device; a sink that keeps it takes its own reference
  // Called once with each texture taken, as soon as the texture may be drawn over again.
  std::function<void(TextureDevice::Texture texture)> release;
  std::int32_t sessions = 1;  // asked for on entry (1 or 2); what the sink runs after a true answer
};

}  // namespace tessaro::audio_engine::video
