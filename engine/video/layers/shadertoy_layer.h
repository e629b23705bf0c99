#pragma once
// The Shadertoy scene layer's shader files: their render passes, the GLSL that wraps each pass's
// code with the Shadertoy uniforms, and the smoothing of the music input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::video {

class ShadertoyLayer {
 public:
  struct PassInput {
    std::string ctype;
    std::int32_t channel = 0;
    std::string src;
  };

  struct RenderPass {
    std::string name;
    std::string type;
    std::string code;
    std::vector<PassInput> inputs;
  };

  struct ParsedShader {
    bool valid = false;
    bool plainText = false;  // the file is one JSON string: an image pass without inputs
    std::string code;
    std::vector<RenderPass> passes;
    int imagePass = -1;  // the last pass named "Image" or of type "image"
  };

  // A JSON string, or an object whose "renderpass" is an array; anything else is no shader. A
  // member of the wrong type throws the JSON library's type error.
  static ParsedShader parseShader(const std::optional<std::string>& text);

  // The last ten characters of the part of src after its last "/".
  static std::string textureKey(const PassInput& input);
  // The n-th pass of type "buffer" in file order, or fallback when there are not that many.
  static int bufferPassIndex(const ParsedShader& parsed, int n, int fallback);

  // The whole fragment shader of a pass: the Shadertoy uniforms, its samplers (the inputs' own, or
  // four 2D ones without inputs), the output and the entry that calls mainImage.
  static std::string fragmentSource(std::string_view code, const std::vector<PassInput>* inputs);
  static std::string samplerDeclarations(const std::vector<PassInput>& inputs);

  // A raised-cosine average over 2 halfWidth + 1 values; NaN and outside values count 0.
  static void smoothMusic(std::vector<float>& values, int halfWidth);

  static constexpr const char* kVertexShader =
      "#version 300 es\n    in vec4 a_position;\n\n    void main() {\n      gl_Position = a_position;\n    }\n";
};

}  // namespace tessaro::audio_engine::video
