/*
 * Covers the static helpers of ShadertoyLayer, which need no layer object: reading a shader file,
 * finding passes and textures, writing the fragment source, and smoothing the music. The helpers
 * build on each other, as the parsed passes supply the inputs from which the sampler declarations
 * are written. Only the test that links programs makes a GL context.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/gl/tests/test_context.h"
#include "engine/video/layers/scenes/shadertoy_layer.h"

namespace tessaro::audio_engine::video {
namespace {

using Shadertoy = ShadertoyLayer;

TEST(ShadertoyPasses, ReadsBothFormsOfShaderFile) {
  auto plain = Shadertoy::parseShader(R"("void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }")");
  EXPECT_TRUE(plain.valid);
  EXPECT_TRUE(plain.plainText);
  EXPECT_TRUE(plain.passes.empty());
  // An index of -1 stands for no image pass; plain text has no passes at all, yet is valid.
  EXPECT_EQ(plain.imagePass, -1);

  const auto passes = Shadertoy::parseShader(R"({"renderpass": [
      {"name": "Common", "type": "common", "code": "float f() { return 1.0; }"},
      {"name": "Buffer A", "type": "buffer", "code": "a", "inputs": [{"ctype": "buffer", "channel": 0, "src": "x"}]},
      {"name": "Image", "type": "image", "code": "first"},
      {"type": "image", "code": "second", "inputs": [{"ctype": "texture", "src": "/media/a/0123456789abcdef.png"}]},
      {"name": "Buffer B", "type": "buffer"}], "ver": "0.1"})");
  ASSERT_TRUE(passes.valid);
  EXPECT_FALSE(passes.plainText);
  ASSERT_EQ(passes.passes.size(), 5u);
  // This pass has no name and is found by its type alone; it wins over the named image pass before
  // it.
  EXPECT_EQ(passes.imagePass, 3) << "the later image pass";
  EXPECT_EQ(passes.passes[4].code, "") << "absent members read empty";
  EXPECT_EQ(passes.passes[3].inputs[0].channel, 0);
  // The key here is the last ten characters of the path; the nine of short.png are taken whole.
  EXPECT_EQ(Shadertoy::textureKey(passes.passes[3].inputs[0]), "abcdef.png");
  EXPECT_EQ(Shadertoy::textureKey({"texture", 0, "short.png"}), "short.png");
  EXPECT_EQ(Shadertoy::bufferPassIndex(passes, 0, 9), 1);
  // Counts buffer passes only: the second one stands at index 4, after the common and the image
  // passes.
  EXPECT_EQ(Shadertoy::bufferPassIndex(passes, 1, 9), 4);
  EXPECT_EQ(Shadertoy::bufferPassIndex(passes, 2, 9), 9) << "not that many: the default";

  const auto noImage = Shadertoy::parseShader(R"({"renderpass": [{"name": "Buffer A", "type": "buffer"}]})");
  // Still valid, so a caller must check the image index before using it.
  EXPECT_TRUE(noImage.valid);
  EXPECT_EQ(noImage.imagePass, -1);
}

TEST(ShadertoyPasses, RefusesWhatIsNoShaderAndThrowsOnWrongTypes) {
  // Text that is not JSON, or JSON without a renderpass array, gives an invalid result and no
  // exception.
  for (const char* text : {"not json", "42", R"({"renderpass": 3})", R"({"passes": []})", "null"}) {
    EXPECT_FALSE(Shadertoy::parseShader(std::string(text)).valid) << text;
  }
  EXPECT_FALSE(Shadertoy::parseShader(std::nullopt).valid);
  // Once there is a renderpass array, a member of the wrong type throws, so a caller has to be
  // ready for both ways of failing.
  EXPECT_THROW(Shadertoy::parseShader(R"({"renderpass": [3]})"), nlohmann::json::type_error);
  EXPECT_THROW(Shadertoy::parseShader(R"({"renderpass": [{"code": 7}]})"), nlohmann::json::type_error);
  EXPECT_THROW(Shadertoy::parseShader(R"({"renderpass": [{"inputs": [{"channel": "one"}]}]})"),
               nlohmann::json::type_error);
}

TEST(ShadertoyPasses, AChannelIsReadAsA32BitIntegerThatSaturatesPastItsRange) {
  const struct {
    const char* channel;
    std::int32_t read;
  } cases[] = {{"2", 2},
               {"1.9", 1},
               {"-2.5", -2},
               {"true", 1},
               {"-3", -3},
               {"5771771717777777777771111111911", 2147483647},
               {"-5e30", -2147483648},
               {"4294967297", 2147483647},
               {"-9223372036854775808", -2147483648}};
  for (const auto& c : cases) {
    // The number is spliced in as text, so the parser meets the literal exactly as it would stand
    // in a file.
    const auto parsed = Shadertoy::parseShader(std::string(R"({"renderpass": [{"inputs": [{"channel": )") + c.channel +
                                               "}]}]}");
    ASSERT_EQ(parsed.passes.size(), 1u) << c.channel;
    ASSERT_EQ(parsed.passes[0].inputs.size(), 1u) << c.channel;
    EXPECT_EQ(parsed.passes[0].inputs[0].channel, c.read) << c.channel;
  }
}

TEST(ShadertoyPasses, WrapsPassCodeIntoACompilingFragmentShader) {
  const std::vector<Shadertoy::PassInput> inputs = {{"texture", 1, ""}, {"cubemap", 0, ""}, {"buffer", 5, ""}};
  // The declarations keep the order of the inputs, not of the channels, and only a cubemap gets
  // the cube sampler.
  EXPECT_EQ(Shadertoy::samplerDeclarations(inputs),
            "uniform sampler2D iChannel1;\nuniform samplerCube iChannel0;\nuniform sampler2D iChannel5;\n");
  const std::string code = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, iTime, 1.0); }";
  const std::string plain = Shadertoy::fragmentSource(code, nullptr);
  // Without an input list the source declares default samplers, up to iChannel3 at least, so plain
  // code may use them.
  EXPECT_NE(plain.find("uniform sampler2D iChannel3;"), std::string::npos);
  EXPECT_NE(plain.find("uniform vec2 iChannelTime;"), std::string::npos);
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  std::string error;
  // Both forms must link, as a text comparison alone would miss a GLSL error.
  for (const std::string& source : {plain, Shadertoy::fragmentSource(code, &inputs)}) {
    const GLuint program = linkProgram(context->gl(), Shadertoy::kVertexShader, source, error, {"aPos"});
    EXPECT_NE(program, 0u) << error;
    context->gl().glDeleteProgram(program);
  }
}

TEST(ShadertoyPasses, MusicIsSmoothedWithARaisedCosine) {
  std::vector<float> values(20, 1.0f);
  values[10] = std::numeric_limits<float>::quiet_NaN();
  // The smoothing works in place, yet each result must come from the values as they were before
  // the call.
  Shadertoy::smoothMusic(values, 6);
  // Weights sum to 6, the two end weights 0; values outside the list and NaN count 0.
  auto w = [](int k) { return 0.5 + 0.5 * std::cos(k / 6.0 * M_PI); };
  // Distances 3, 4 and 5 reach before the list; their weights 0.5, 0.25 and 0.067 make up 0.136 of
  // the whole, which leaves 0.864.
  EXPECT_NEAR(values[2], 1 - (w(3) + w(4) + w(5)) / 6, 1e-6);
  EXPECT_NEAR(values[10], 1 - 1.0 / 6, 1e-6) << "the NaN counts 0 with its weight 1";
  // The NaN at index 10 is six places away, where the weight is 0, so only the two places past the
  // end are missing.
  EXPECT_NEAR(values[16], 1 - (w(4) + w(5)) / 6, 1e-6);
  // Confirms the divisor used above: the thirteen weights add up to 6.
  EXPECT_NEAR(w(-6) + w(-5) + w(-4) + w(-3) + w(-2) + w(-1) + w(0) + w(1) + w(2) + w(3) + w(4) + w(5) + w(6), 6, 1e-12);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
