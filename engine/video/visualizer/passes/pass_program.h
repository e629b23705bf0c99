#pragma once
// The steps the warp and composite passes take alike: building their program from a preset's shader
// text, and drawing their grid with or without the transition blend.
#include <GLES3/gl3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/video/visualizer/shaders/uniform_locations.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

struct PassProgram {
  GLuint program = 0;
  std::vector<UserSampler> userSamplers;
};

// Which preset's which pass a program draws, for the log.
struct PassLabel {
  std::string preset;
  std::string pass;  // "warp" or "composite"
};

// The program of the fragment template filled with the text's header and body (the default body for an
// empty text, or for a text that does not compile, which is logged), its uniforms loaded into `locations`.
PassProgram buildPassProgram(RendererHost& host, std::string_view precision, std::string_view vertexTemplate,
                             std::string_view fragmentTemplate, std::string_view defaultBody, const std::string& text,
                             const std::vector<std::string>& uniformNames, UniformLocations& locations,
                             const PassLabel& label);

// Makes the program current and uploads the grid's triangles into the index buffer.
void usePassGrid(RendererHost& host, GLuint program, GLuint indexBuffer, const std::vector<std::uint16_t>& indices);

// Draws the bound grid; without the blend flag blending is off for this draw only.
void drawPassGrid(RendererHost& host, bool blend, std::size_t indexCount);

}  // namespace tessaro::audio_engine::video::bc
