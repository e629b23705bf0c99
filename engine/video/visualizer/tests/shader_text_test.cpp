/*
 * Checks the path of a preset's shader text from its raw form to a linked GL program. The text is
 * split into a header and a body, old texture calls are renamed, both parts are put into a pass
 * template, and the samplers declared in the header are listed. The text steps are compared with
 * literal results, and the sampler search also with a regular expression that serves as reference.
 * The last test joins the steps and lets the GL driver judge the outcome.
 */
#include "engine/video/visualizer/shaders/shader_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/video/gl/context/gl_context.h"
#include "engine/video/visualizer/shaders/pass_templates.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

TEST(VisualizerShaderText, SplitsHeaderAndBody) {
  struct Case {
    const char* text;
    const char* header;
    const char* body;
  };
  // The header is what precedes the marker; the body runs from the first brace after it to the
  // last one, so nested braces survive. Without a marker the whole text is body, braces included.
  // When the closing brace comes before the opening one, the trimmed remainder after the marker is
  // the body.
  const Case cases[] = {
      {"", "", ""},
      {"ret = 1;", "", "ret = 1;"},
      {"shader_body", "", ""},
      {"shader_body { ret = texture2D(sampler_main, uv).rgb; }", "", " ret = texture2D(sampler_main, uv).rgb; "},
      {"float f(float x) { return x; }\nshader_body {\n if (a) { ret = vec3(f(1.0)); }\n}\n",
       "float f(float x) { return x; }\n", "\n if (a) { ret = vec3(f(1.0)); }\n"},
      {"no marker here { x }", "", "no marker here { x }"},
      {"shader_body } ret { ", "", "} ret {"},
  };
  for (const auto& c : cases) {
    const auto [header, body] = bc::splitShaderBody(c.text);
    EXPECT_EQ(header, c.header) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
}

TEST(VisualizerShaderText, RewritesTextureCallsAndFillsTemplates) {
  // Removing 2D from texture2D3D leaves texture3D, which has to be rewritten as well to end up as
  // texture.
  EXPECT_EQ(bc::rewriteTextureCalls("texture2D(a) + texture3D(b) + texture2D3D"), "texture(a) + texture(b) + texture");
  // The header goes in before the body: @BODY@ inside the header is therefore filled too, while
  // @HEADER@ arriving with the body stays as it is. The result is trimmed at both ends.
  EXPECT_EQ(bc::fillTemplate("\n  @PRECISION@|@HEADER@|@BODY@ \n", "highp", "h@BODY@", "b@HEADER@"),
            "highp|hb@HEADER@|b@HEADER@");
  EXPECT_EQ(bc::fillTemplate(" \t\n ", "", "", ""), "");
  const auto filled = bc::fillTemplate(bc::warpFragmentTemplate(), "", "", "");
  // GLSL ES 3.00 accepts the version directive on the very first line alone, so the leading line
  // break of a template must be gone.
  EXPECT_EQ(filled.rfind("#version 300 es", 0), 0u);
}

std::vector<std::string> samplersByRegex(const std::string& header) {
  // The dot needs at least one character and does not match a line break. So "sampler_;;" yields
  // the name ";", while a declaration broken by a line end before its semicolon yields none.
  const std::regex declaration("uniform sampler2D sampler_(?:.+?);");
  const std::regex name("uniform sampler2D sampler_(.+?);");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it) {
    std::smatch group;
    const std::string matched = it->str();
    // The second search runs on the matched declaration alone, so it takes the name from this
    // match and not from an earlier one.
    std::regex_search(matched, group, name);
    names.push_back(group[1]);
  }
  return names;
}

TEST(VisualizerShaderText, UserSamplersAsTheDeclarationPatternFindsThem) {
  // These cover the odd inputs: two spaces after the type, another sampler type, duplicates, which
  // are both kept, names with spaces, and a declaration nested in a name, which comes out as the
  // single name "uniform sampler2D sampler_inner".
  const std::string headers[] = {
      "",
      "uniform sampler2D sampler_clouds;\n",
      "uniform sampler2D sampler_a; uniform sampler2D sampler_b;\n",
      "uniform sampler2D  sampler_spaced;\nuniform sampler3D sampler_volume;\n",
      "uniform sampler2D sampler_broken\n;uniform sampler2D sampler_next;",
      "uniform sampler2D sampler_;;\nuniform sampler2D sampler_;\r;",
      "uniform sampler2D sampler_main; uniform sampler2D sampler_main;",
      "uniform sampler2D sampler_x y z; tail",
      "uniform sampler2D sampler_uniform sampler2D sampler_inner;",
  };
  for (const auto& header : headers) EXPECT_EQ(bc::findUserSamplers(header), samplersByRegex(header)) << header;
  EXPECT_EQ(bc::findUserSamplers(headers[2]), (std::vector<std::string>{"a", "b"}));
  // A long line that a backtracking regular expression could not scan safely.
  const std::string longLine = "uniform sampler2D sampler_" + std::string(2'000'000, 'x') + ";";
  const auto found = bc::findUserSamplers(longLine);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size(), 2'000'000u);
}

TEST(VisualizerShaderText, TemplatesBuildOnGl) {
  std::string error;
  const auto context = video::GlContext::create({}, error);
  ASSERT_TRUE(context) << error;
  const auto& gl = context->gl();
  // Compile results are not queried one by one: a shader that failed to compile makes the link
  // fail, and the program log goes back with the result for the failure message.
  const auto link = [&](const std::string& vertex, const std::string& fragment) {
    const GLuint program = gl.glCreateProgram();
    for (const auto& [type, text] :
         {std::pair{GLenum{GL_VERTEX_SHADER}, vertex}, {GLenum{GL_FRAGMENT_SHADER}, fragment}}) {
      const GLuint shader = gl.glCreateShader(type);
      const char* source = text.c_str();
      gl.glShaderSource(shader, 1, &source, nullptr);
      gl.glCompileShader(shader);
      gl.glAttachShader(program, shader);
    }
    gl.glLinkProgram(program);
    GLint linked = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    char log[2048] = {};
    gl.glGetProgramInfoLog(program, sizeof log, nullptr, log);
    return std::pair{linked != 0, std::string(log)};
  };
  // The outputs must carry the names that the fragment template reads, since GL matches the two
  // stages by name when linking.
  const std::string warpVertex =
      "#version 300 es\nin vec2 p;\nout vec2 uv;\nout vec2 uv_orig;\nout vec4 vColor;\n"
      "void main() { uv = p; uv_orig = p; vColor = vec4(1); gl_Position = vec4(p, 0, 1); }\n";
  const std::string compVertex =
      "#version 300 es\nin vec2 p;\nout vec2 vUv;\nout vec4 vColor;\n"
      "void main() { vUv = p; vColor = vec4(1); gl_Position = vec4(p, 0, 1); }\n";
  const std::string header = "uniform sampler2D sampler_clouds;\nvec3 twice(vec3 v) { return v * 2.0; }\n";
  // The body touches names that it does not declare itself, such as decay, q32, ang and blur3_max.
  // Linking fails if the template stops providing one of them. The helper and the extra sampler
  // come from the header.
  const std::string warpBody = bc::rewriteTextureCalls(
      "ret = twice(texture2D(sampler_main, uv).rgb) * decay + q32 + texture3D(sampler_noisevol_lq, vec3(uv, rad)).x "
      "+ texture2D(sampler_clouds, uv_orig).rgb + ang + blur3_max + rand_preset.x;");
  const auto warp = link(warpVertex, bc::fillTemplate(bc::warpFragmentTemplate(), "highp", header, warpBody));
  EXPECT_TRUE(warp.first) << warp.second;
  const std::string compBody = bc::rewriteTextureCalls(
      "ret = lum(texture2D(sampler_main, uv).rgb) * hue_shader + q1 + float(invert) * gammaAdj + fShader;");
  // This pass is built with mediump and the warp pass with highp, so both precisions go through a
  // template.
  const auto comp = link(compVertex, bc::fillTemplate(bc::compFragmentTemplate(), "mediump", header, compBody));
  EXPECT_TRUE(comp.first) << comp.second;
}

}  // namespace
