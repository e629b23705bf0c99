/*
 * Turns the JSON text of a shader file into render passes, wraps a pass's GLSL into a complete
 * fragment shader, and smooths the values of the music input. The functions share no state:
 * parseShader returns the passes in file order, and the index from bufferPassIndex, like
 * imagePass, points into that same vector. A pass's inputs give textureKey its key and
 * fragmentSource its samplers. Text that is no shader comes back with valid false, whereas a
 * member of the wrong type throws out of parseShader.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include <nlohmann/json.hpp>

#include "engine/core/math/js_math.h"
#include "engine/video/layers/scenes/shadertoy_layer.h"

namespace tessaro::audio_engine::video {
namespace {

// GLSL ES accepts #version only at the very start of a shader, so this piece has to stay first in
// fragmentSource. The precision line must precede the float uniforms, because fragment shaders
// have no default float precision.
constexpr const char* kHeader =
    "#version 300 es\n\n  #define HW_PERFORMANCE 1\n\n  precision highp float;\n  uniform vec3 iResolution;\n"
    "  uniform vec4 iMouse;\n  uniform float iTime;\n  uniform vec2 iChannelTime;\n  uniform vec4 iDate;\n"
    "  uniform int iFrame;\n  uniform vec3 iChannelResolution[4];\n  uniform float iSampleRate;\n"
    "  uniform float iTimeDelta;\n  uniform float iFrameRate;\n\n  ";
constexpr const char* kDefaultSamplers =
    "\n  uniform sampler2D iChannel0;\n  uniform sampler2D iChannel1;\n  uniform sampler2D iChannel2;\n"
    "  uniform sampler2D iChannel3;\n";
constexpr const char* kOutput = "\n\n  out vec4 fragColor;\n\n  ";
// The leading line breaks keep main out of a // comment that ends the pass's code without a line
// break of its own.
constexpr const char* kEntry =
    "\n\n  void main() {\n    vec4 fragColorMain = vec4(0.0);\n    mainImage(fragColorMain, vec2(gl_FragCoord));\n\n"
    "    fragColor = fragColorMain;\n  }\n";

// An absent member reads empty; a member of anything but an object throws the library's type error.
std::string stringOr(const nlohmann::json& object, const char* key) {
  return object.is_object() && !object.contains(key) ? std::string() : object.at(key).get<std::string>();
}

// A number read as a 32-bit integer, 0 when absent. One past the range saturates, which leaves it
// a channel outside 0 to 3 as any other such number; booleans read as 0 or 1, other types throw.
// Every 32-bit integer is exact as a double, so one conversion serves integers and fractions alike.
std::int32_t channelOf(const nlohmann::json& input) {
  if (input.is_object() && !input.contains("channel")) return 0;
  const nlohmann::json& channel = input.at("channel");
  if (!channel.is_number()) return channel.get<std::int32_t>();
  const double value = channel.get<double>();
  // std::clamp would let NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  // Clamping comes before the cast, which is undefined outside the 32-bit range: 2.7 gives 2, and
  // 1e10 gives 2147483647.
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

ShadertoyLayer::ParsedShader ShadertoyLayer::parseShader(const std::optional<std::string>& text) {
  ParsedShader parsed;
  if (!text) return parsed;
  // With exceptions off, malformed text yields a discarded value. It is neither string nor object,
  // so it falls through to the invalid result below.
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_string()) {
    parsed.valid = true;
    parsed.plainText = true;
    parsed.code = document.get<std::string>();
    return parsed;
  }
  if (!document.is_object() || !document.contains("renderpass") || !document.at("renderpass").is_array()) {
    return parsed;
  }
  parsed.valid = true;
  for (const nlohmann::json& element : document.at("renderpass")) {
    RenderPass pass;
    pass.name = stringOr(element, "name");
    pass.type = stringOr(element, "type");
    pass.code = stringOr(element, "code");
    // An element that is no object has already thrown in stringOr. Absent inputs, or inputs that
    // are no array, leave the pass without any.
    if (element.contains("inputs") && element.at("inputs").is_array()) {
      for (const nlohmann::json& input : element.at("inputs")) {
        PassInput read;
        read.ctype = stringOr(input, "ctype");
        read.src = stringOr(input, "src");
        read.channel = channelOf(input);
        pass.inputs.push_back(std::move(read));
      }
    }
    parsed.passes.push_back(std::move(pass));
  }
  for (std::size_t i = 0; i < parsed.passes.size(); ++i) {
    if (parsed.passes[i].name == "Image" || parsed.passes[i].type == "image") parsed.imagePass = static_cast<int>(i);
  }
  return parsed;
}

std::string ShadertoyLayer::textureKey(const PassInput& input) {
  const std::size_t slash = input.src.rfind('/');
  std::string key = slash == std::string::npos ? input.src : input.src.substr(slash + 1);
  // For "a/0123456789abcdef.jpg" the part after the slash has 20 characters and the key is
  // "abcdef.jpg".
  if (key.size() > 10) key = key.substr(key.size() - 10);
  return key;
}

int ShadertoyLayer::bufferPassIndex(const ParsedShader& parsed, int n, int fallback) {
  int seen = 0;
  for (std::size_t i = 0; i < parsed.passes.size(); ++i) {
    if (parsed.passes[i].type != "buffer") continue;
    // n counts from 0: with the types buffer, image, buffer, n = 1 gives index 2, and n = 2 gives
    // the fallback.
    if (seen == n) return static_cast<int>(i);
    ++seen;
  }
  return fallback;
}

std::string ShadertoyLayer::samplerDeclarations(const std::vector<PassInput>& inputs) {
  std::string declarations;
  for (const PassInput& input : inputs) {
    declarations += std::string("uniform ") + (input.ctype == "cubemap" ? "samplerCube" : "sampler2D") +
                    " iChannel" + std::to_string(input.channel) + ";\n";
  }
  return declarations;
}

std::string ShadertoyLayer::fragmentSource(std::string_view code, const std::vector<PassInput>* inputs) {
  const std::string samplers = inputs != nullptr && !inputs->empty() ? samplerDeclarations(*inputs) : kDefaultSamplers;
  return kHeader + samplers + kOutput + std::string(code) + kEntry;
}

void ShadertoyLayer::smoothMusic(std::vector<float>& values, int halfWidth) {
  std::vector<double> weights;
  double total = 0;
  for (int k = -halfWidth; k <= halfWidth; ++k) {
    // A halfWidth of 2 gives the weights 0, 0.5, 1, 0.5, 0 with a total of 2. halfWidth is the
    // divisor, so it has to be at least 1.
    weights.push_back(0.5 + 0.5 * core::jsmath::cos(double(k) / halfWidth * std::numbers::pi));
    total += weights.back();
  }
  const auto count = static_cast<std::ptrdiff_t>(values.size());
  // The results go to a second vector, since later windows still need the unsmoothed neighbours.
  std::vector<float> smoothed(values.size());
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    double sum = 0;
    for (int k = -halfWidth; k <= halfWidth; ++k) {
      const std::ptrdiff_t n = j + k;
      // A skipped value still counts in total, so the ends fade: with halfWidth 2, three ones
      // become 0.75, 1, 0.75.
      if (n < 0 || n >= count || std::isnan(values[std::size_t(n)])) continue;
      sum += weights[std::size_t(k + halfWidth)] * values[std::size_t(n)];
    }
    smoothed[std::size_t(j)] = float(sum / total);
  }
  values = std::move(smoothed);
}

}  // namespace tessaro::audio_engine::video
