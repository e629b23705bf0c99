#include "engine/video/visualizer/passes/pass_program.h"

#include <tuple>

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"

namespace tessaro::audio_engine::video::bc {

PassProgram buildPassProgram(RendererHost& host, std::string_view precision, std::string_view vertexTemplate,
                             std::string_view fragmentTemplate, std::string_view defaultBody, const std::string& text,
                             const std::vector<std::string>& uniformNames, UniformLocations& locations) {
  std::string header;
  std::string body(defaultBody);
  if (!text.empty()) std::tie(header, body) = splitShaderBody(text);
  body = rewriteTextureCalls(body);
  const auto samplerNames = findUserSamplers(header);
  const auto fragment = fillTemplate(fragmentTemplate, precision, header, body);
  const auto vertex = fillTemplate(vertexTemplate, precision, "", "");
  PassProgram built;
  built.program = host.cachedProgram(vertex, fragment);
  loadUniformLocations(locations, host, built.program, uniformNames);
  const auto& gl = host.gl();
  for (const auto& name : samplerNames) {
    built.userSamplers.push_back({name, gl.glGetUniformLocation(built.program, ("sampler_" + name).c_str())});
  }
  return built;
}

void usePassGrid(RendererHost& host, GLuint program, GLuint indexBuffer, const std::vector<std::uint16_t>& indices) {
  const auto& gl = host.gl();
  gl.glUseProgram(program);
  gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(),
                  GL_STATIC_DRAW);
}

void drawPassGrid(RendererHost& host, bool blend, std::size_t indexCount) {
  const auto& gl = host.gl();
  if (blend) {
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    gl.glDisable(GL_BLEND);
  }
  gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT, nullptr);
  if (!blend) gl.glEnable(GL_BLEND);
}

}  // namespace tessaro::audio_engine::video::bc
