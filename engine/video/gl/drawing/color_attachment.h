#pragma once
// The colour texture of the linear-filtered offscreen targets (the drawing buffer, the export frame).
#include <cstdint>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

// New storage of the format and size for the texture, linear filtering clamped to the edges, attached
// as the framebuffer's colour and cleared to transparent black; leaves both bound.
void attachColorTexture(const GlFunctions& gl, GLuint framebuffer, GLuint texture, GLenum internalFormat,
                        GLenum format, std::uint32_t width, std::uint32_t height);

}  // namespace tessaro::audio_engine::video
