/*
 * Assembles the GLSL ES 3.00 fragment shader texts for the warp and composite passes, with
 * @PRECISION@, @HEADER@ and @BODY@ left as markers for fillTemplate. The helpers write the
 * declarations that both passes share, so a uniform added there appears in both. Each template is
 * built once, on first use, and handed out by reference. The names and the q packing have to agree
 * with what setSharedUniforms sets.
 */
#include "engine/video/visualizer/shaders/pass_templates.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// These lines must precede the declarations that use the types: fragment shaders have no default
// precision for float or sampler3D, and declaring either without one is a compile error.
const char* const kPrecisions =
    "precision @PRECISION@ float;\n"
    "precision highp int;\n"
    "precision mediump sampler2D;\n"
    "precision mediump sampler3D;\n";

std::string samplers() {
  std::string text;
  for (const auto& sampler : builtInSamplers()) {
    text +=
        std::string("uniform ") + (sampler.volume ? "sampler3D " : "sampler2D ") + std::string(sampler.name) + ";\n";
  }
  return text;
}

std::string sizes() {
  std::string text = "uniform vec2 resolution;\nuniform vec4 aspect;\nuniform vec4 texsize;\n";
  for (const char* name : {"texsize_noise_lq", "texsize_noise_mq", "texsize_noise_hq", "texsize_noise_lq_lite",
                           "texsize_noisevol_lq", "texsize_noisevol_hq"}) {
    text += std::string("uniform vec4 ") + name + ";\n";
  }
  return text;
}

// From the audio levels to rand_preset: the same in both templates.
std::string frameUniforms() {
  std::string text;
  for (const char* name :
       {"bass", "mid", "treb", "vol", "bass_att", "mid_att", "treb_att", "vol_att", "frame", "fps"}) {
    text += std::string("uniform float ") + name + ";\n";
  }
  const char* const quads[] = {"_qa", "_qb", "_qc", "_qd", "_qe", "_qf", "_qg", "_qh"};
  for (const char* quad : quads) text += std::string("uniform vec4 ") + quad + ";\n";
  const char* const components[] = {"x", "y", "z", "w"};
  // The 32 q values travel as eight vec4s, and the macros give preset code its plain names. For q
  // = 5 the line reads "#define q6 _qb.y", since 5 / 4 is 1 and 5 % 4 is 1.
  for (int q = 0; q < 32; ++q) {
    text += "#define q" + std::to_string(q + 1) + " " + quads[q / 4] + "." + components[q % 4] + "\n";
  }
  for (const char* name : {"slow_roam_cos", "roam_cos", "slow_roam_sin", "roam_sin"}) {
    text += std::string("uniform vec4 ") + name + ";\n";
  }
  for (const char* name : {"blur1_min", "blur1_max", "blur2_min", "blur2_max", "blur3_min", "blur3_max", "scale1",
                           "scale2", "scale3", "bias1", "bias2", "bias3"}) {
    text += std::string("uniform float ") + name + ";\n";
  }
  text += "uniform vec4 rand_frame;\nuniform vec4 rand_preset;\n";
  return text;
}

}  // namespace

// Look units up by the field, not by position: sampler_noise_lq_lite is tenth in the table but has
// unit 11. The entries take units 0 to 14 once each, so a new one has to move
// kFirstUserSamplerUnit too.
const std::array<SamplerUnit, 15>& builtInSamplers() {
  static const std::array<SamplerUnit, 15> table = {{
      {"sampler_main", false, 0},
      {"sampler_fw_main", false, 1},
      {"sampler_fc_main", false, 2},
      {"sampler_pw_main", false, 3},
      {"sampler_pc_main", false, 4},
      {"sampler_blur1", false, 5},
      {"sampler_blur2", false, 6},
      {"sampler_blur3", false, 7},
      {"sampler_noise_lq", false, 8},
      {"sampler_noise_lq_lite", false, 11},
      {"sampler_noise_mq", false, 9},
      {"sampler_noise_hq", false, 10},
      {"sampler_pw_noise_lq", false, 12},
      {"sampler_noisevol_lq", true, 13},
      {"sampler_noisevol_hq", true, 14},
  }};
  return table;
}

const std::string& warpFragmentTemplate() {
  // GLSL ES 3.00 wants #version at the very start, so the leading line break has to go before
  // compiling; fillTemplate trims it. The header sits outside main, where it can declare uniforms
  // and functions, and the body has to assign ret, which starts undefined. With x passed first to
  // atan, ang is 0 at uv_orig (0.5, 1.0) and half of PI at (1.0, 0.5); rad reaches about 0.707 in
  // the corners.
  static const std::string text = "\n#version 300 es\n" + std::string(kPrecisions) +
                                  "in vec2 uv;\nin vec2 uv_orig;\nin vec4 vColor;\nout vec4 fragColor;\n" + samplers() +
                                  "uniform float time;\nuniform float decay;\n" + sizes() + frameUniforms() +
                                  "float PI = 3.141592653589793;\n@HEADER@\n"
                                  "void main(void) {\n"
                                  "vec3 ret;\n"
                                  "float rad = length(uv_orig - 0.5);\n"
                                  "float ang = atan(uv_orig.x - 0.5, uv_orig.y - 0.5);\n"
                                  "@BODY@\n"
                                  "fragColor = vec4(ret, 1.0) * vColor;\n"
                                  "}\n";
  return text;
}

const std::string& compFragmentTemplate() {
  // Here uv and uv_orig are local copies of vUv with y flipped, so 0.25 becomes 0.75, and rad and
  // ang are taken after the flip. The vertex colour is not multiplied in as in the warp pass: the
  // body gets its rgb as hue_shader, and its alpha goes straight to the output. The weights in lum
  // add up to 1.1, so white gives 1.1.
  static const std::string text =
      "\n#version 300 es\n" + std::string(kPrecisions) +
      "vec3 lum(vec3 v){\nreturn vec3(dot(v, vec3(0.32,0.49,0.29)));\n}\n"
      "in vec2 vUv;\nin vec4 vColor;\nout vec4 fragColor;\n" +
      samplers() +
      "uniform float time;\nuniform float gammaAdj;\nuniform float echo_zoom;\nuniform float echo_alpha;\n"
      "uniform float echo_orientation;\nuniform int invert;\nuniform int brighten;\nuniform int darken;\n"
      "uniform int solarize;\n" +
      sizes() + frameUniforms() +
      "uniform float fShader;\nfloat PI = 3.141592653589793;\n@HEADER@\n"
      "void main(void) {\n"
      "vec3 ret;\n"
      "vec2 uv = vUv;\n"
      "vec2 uv_orig = vUv;\n"
      "uv.y = 1.0 - uv.y;\n"
      "uv_orig.y = 1.0 - uv_orig.y;\n"
      "float rad = length(uv - 0.5);\n"
      "float ang = atan(uv.x - 0.5, uv.y - 0.5);\n"
      "vec3 hue_shader = vColor.rgb;\n"
      "@BODY@\n"
      "fragColor = vec4(ret, vColor.a);\n"
      "}\n";
  return text;
}

}  // namespace tessaro::audio_engine::video::bc
