#pragma once
// Turning a preset's warp or composite shader text (GLSL for WebGL 1: an optional header, then
// "shader_body" and a block) into the parts of a GLSL ES 3.00 program, and filling the passes'
// fixed templates with them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::video::bc {

// The template with every "@PRECISION@", then "@HEADER@", then "@BODY@" replaced (inserted text is
// not scanned again), trimmed of leading and trailing white space.
std::string fillTemplate(std::string_view templateText, std::string_view precision, std::string_view header,
                         std::string_view body);
// {header, body}: the text before "shader_body", and what lies between the first "{" after it and
// the last "}" of the text. A text without "shader_body" is all body.
std::pair<std::string, std::string> splitShaderBody(std::string_view text);
// "texture2D" and then "texture3D" become "texture" (for the body only).
std::string rewriteTextureCalls(std::string_view body);
// The names after "sampler_" of the header's declarations "uniform sampler2D sampler_<name>;", each
// ending at the first ";" of its line, in order, duplicates included.
std::vector<std::string> findUserSamplers(std::string_view header);

// Every occurrence of `from`, left to right, resuming behind each inserted text.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tessaro::audio_engine::video::bc
