/*
 * Small GLSL ES 3.00 programs that stand in for the application's shaders, one vertex and fragment
 * pair for sprites and one for shapes. Both vertex shaders take a unit corner at location 0 and
 * turn target pixels into clip space.
 */
#pragma once
// Element shaders of the application's contract for tests and benchmarks: sprites placed about their
// origin, shapes filling their bounds with their colour.

namespace tessaro::audio_engine::video::testing {

// The version directive must open the source, so the text starts right after the bracket. The
// origin is subtracted before scaling and turning, which makes it the fixed point. Pixel 0, 0 maps
// to -1, 1, as pixels count downwards.
inline constexpr const char* kSpriteVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
uniform vec2 u_size;
uniform vec2 u_sprite;
uniform vec2 u_origin;
uniform vec2 u_position;
uniform vec4 u_uv;
uniform float u_scale;
uniform float u_rotation;
out vec2 v_uv;
void main() {
  vec2 local = (a_corner * u_sprite - u_origin) * u_scale;
  float c = cos(u_rotation);
  float s = sin(u_rotation);
  vec2 p = u_position + vec2(c * local.x - s * local.y, s * local.x + c * local.y);
  v_uv = mix(u_uv.xy, u_uv.zw, a_corner);
  gl_Position = vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0);
}
)";
// Alpha scales all four channels, as premultiplied colours need.
inline constexpr const char* kSpriteFragment = R"(#version 300 es
precision highp float;
uniform sampler2D u_texture;
uniform float u_alpha;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = texture(u_texture, v_uv) * u_alpha; }
)";
inline constexpr const char* kShapeVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
uniform vec2 u_size;
uniform vec4 u_bounds;
void main() {
  vec2 p = mix(u_bounds.xy, u_bounds.zw, a_corner);
  gl_Position = vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0);
}
)";
// The kind and geometry uniforms are not declared, so a disc or ring fills its whole bounds too;
// OpenGL ignores a uniform set at location -1.
inline constexpr const char* kShapeFragment = R"(#version 300 es
precision highp float;
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color; }
)";

}  // namespace tessaro::audio_engine::video::testing
