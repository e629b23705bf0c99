#pragma once
// Makes one plane of a Direct3D 11 texture (0 luma, 1 chroma of NV12) drawable as a GL texture
// through an EGL image. Here the display offers no Direct3D 11 image extension, so the import fails
// with its first text and the export takes the readback path.
#include <string>

#include "engine/video/gl/context/gl_context.h"

namespace tessaro::audio_engine::video {

// The EGL image, which the caller gives back with GlContext::destroyImage, or null with error set.
void* importD3d11Texture(GlContext& context, GLuint texture, void* d3d11Texture, int plane, std::string& error);

}  // namespace tessaro::audio_engine::video
