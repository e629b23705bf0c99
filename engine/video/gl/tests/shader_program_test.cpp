/*
 * Compiles, links and draws with small shaders on a real context, and checks the prefix that names
 * the failing stage, the attribute locations and the blended pixels. linkProgram compiles both
 * sources itself and returns 0 with an error text on failure, so a compile error comes out of it
 * as well as a link error.
 */
#include "engine/video/gl/drawing/shader_program.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

// Needs no vertex data: gl_VertexID 0 to 3 gives the corners (0,0), (1,0), (0,1) and (1,1), which
// corner * 2 - 1 spreads over -1 to 1, a strip that fills the viewport. Both attributes are added
// in because one that has no effect may get no location.
constexpr const char* kVertex =
    "#version 300 es\n"
    "in vec2 aFirst;\n"
    "in vec2 aSecond;\n"
    "void main() {\n"
    "  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
    "  gl_Position = vec4(corner * 2.0 - 1.0 + aFirst + aSecond, 0.0, 1.0);\n"
    "}\n";
constexpr const char* kFill =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform vec4 uColor;\n"
    "out vec4 outColor;\n"
    "void main() { outColor = uColor; }\n";

TEST(ShaderProgram, CompileFailuresNameTheirStage) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  struct Case {
    GLenum type;
    const char* stage;
  };
  for (const Case& test : {Case{GL_VERTEX_SHADER, "vertex shader: "}, Case{GL_FRAGMENT_SHADER, "fragment shader: "}}) {
    std::string error;
    EXPECT_EQ(compileShader(gl, test.type, "#version 300 es\nvoid main() { nonsense; }\n", error), 0u);
    EXPECT_EQ(error.rfind(test.stage, 0), 0u) << error;
    // Only the length is checked, as the wording of the log differs between drivers.
    EXPECT_GT(error.size(), std::string(test.stage).size()) << "the driver's log follows";
  }
  // The source needs no terminating zero: only its view is compiled.
  const std::string padded = std::string(kFill) + "garbage that is not part of the view";
  std::string error;
  const GLuint shader = compileShader(gl, GL_FRAGMENT_SHADER, std::string_view(padded).substr(0, strlen(kFill)), error);
  EXPECT_NE(shader, 0u) << error;
  gl.glDeleteShader(shader);
}

TEST(ShaderProgram, LinkFailuresReportTheProgramLog) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  // Compiles on its own; only linking finds that the vertex shader has no vMissing to give.
  const char* needsInput =
      "#version 300 es\nprecision highp float;\nin vec3 vMissing;\nout vec4 outColor;\n"
      "void main() { outColor = vec4(vMissing, 1.0); }\n";
  std::string error;
  EXPECT_EQ(linkProgram(context->gl(), kVertex, needsInput, error), 0u);
  EXPECT_EQ(error.rfind("program: ", 0), 0u) << error;

  error.clear();
  EXPECT_EQ(linkProgram(context->gl(), kVertex, "#version 300 es\nbroken", error), 0u);
  EXPECT_EQ(error.rfind("fragment shader: ", 0), 0u) << error;
}

TEST(ShaderProgram, LinksWithAttributesAtTheirListPositions) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  std::string error;
  // The reverse of the order in the shader, so locations handed out by declaration would fail the
  // checks below.
  const GLuint program = linkProgram(gl, kVertex, kFill, error, {"aSecond", "aFirst"});
  ASSERT_NE(program, 0u) << error;
  EXPECT_EQ(gl.glGetAttribLocation(program, "aSecond"), 0);
  EXPECT_EQ(gl.glGetAttribLocation(program, "aFirst"), 1);
  GLint attached = 0;
  gl.glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  // The shaders stay attached after linking; one that is deleted while attached lives on until it
  // is detached or its program goes.
  EXPECT_EQ(attached, 2);
  gl.glDeleteProgram(program);
}

TEST(ShaderProgram, PremultipliedBlendDrawsHalfAColourOverAnother) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  std::string error;
  const GLuint program = linkProgram(gl, kVertex, kFill, error);
  ASSERT_NE(program, 0u) << error;
  GLuint vertexArray = 0;
  // No array is enabled in it, so aFirst and aSecond read the default attribute value, 0, and
  // shift nothing.
  gl.glGenVertexArrays(1, &vertexArray);
  Framebuffer target(&gl, 4, 4);
  target.bind();
  gl.glClearColor(0, 0, 1, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  enablePremultipliedBlend(gl);
  GLint value = 0;
  gl.glGetIntegerv(GL_BLEND, &value);
  EXPECT_EQ(value, 1);
  gl.glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  EXPECT_EQ(value, GL_ONE);
  gl.glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
  EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
  gl.glUseProgram(program);
  // Half red, premultiplied: 0.5 red with 0.5 alpha. Over opaque blue, red is 0.5 + 0, blue is 0 +
  // 1 * (1 - 0.5) = 0.5 and alpha is 0.5 + 0.5 = 1. As 0.5 * 255 is 127.5, red and blue may come
  // out as 127 or 128.
  gl.glUniform4f(gl.glGetUniformLocation(program, "uColor"), 0.5f, 0, 0, 0.5f);
  gl.glBindVertexArray(vertexArray);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  const auto pixel = testing::readPixel(gl, 1, 2);
  EXPECT_NEAR(pixel[0], 128, 1);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_NEAR(pixel[2], 128, 1);
  EXPECT_EQ(pixel[3], 255);
  gl.glDeleteVertexArrays(1, &vertexArray);
  gl.glDeleteProgram(program);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
