/*
 * Turns preset shader text into a linked program with its uniform and sampler locations, falling
 * back to a default body, and wraps the GL state around an indexed grid draw. usePassGrid comes
 * first and drawPassGrid last, since the draw relies on the program and index buffer left bound
 * between them.
 */
#include "engine/video/visualizer/passes/pass_program.h"

#include <tuple>

#include "engine/core/system/log.h"

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"

namespace tessaro::audio_engine::video::bc {

// An empty text keeps the default body and an empty header, so it declares no samplers of its own.
// A program of 0 means failure; if the default body fails as well, the 0 is returned to the
// caller.
PassProgram buildPassProgram(RendererHost& host, std::string_view precision, std::string_view vertexTemplate,
                             std::string_view fragmentTemplate, std::string_view defaultBody, const std::string& text,
                             const std::vector<std::string>& uniformNames, UniformLocations& locations,
                             const PassLabel& label) {
  std::string header;
  std::string body(defaultBody);
  if (!text.empty()) std::tie(header, body) = splitShaderBody(text);
  body = rewriteTextureCalls(body);
  auto samplerNames = findUserSamplers(header);
  const auto vertex = fillTemplate(vertexTemplate, precision, "", "");
  PassProgram built;
  std::string failure;
  built.program = host.cachedProgram(vertex, fillTemplate(fragmentTemplate, precision, header, body), &failure);
  if (built.program == 0 && !text.empty()) {
    // A preset's shader that does not compile leaves its pass to the default shader, not to black.
    core::log(core::LogLevel::warning, "video export: the visualizer preset '" + label.preset + "' has a " +
                                           label.pass + " shader that does not compile; the default " + label.pass +
                                           " shader draws instead: " + failure);
    // The default shader is filled with an empty header, so the samplers declared by the failed
    // text no longer exist.
    samplerNames.clear();
    built.program = host.cachedProgram(vertex, fillTemplate(fragmentTemplate, precision, "", rewriteTextureCalls(
                                                                                              std::string(defaultBody))));
  }
  // Locations are read only now, because the fallback may have replaced the program.
  loadUniformLocations(locations, host, built.program, uniformNames);
  const auto& gl = host.gl();
  for (const auto& name : samplerNames) {
    // A sampler that is declared but not used gets -1, which GL ignores when the uniform is set.
    built.userSamplers.push_back({name, gl.glGetUniformLocation(built.program, ("sampler_" + name).c_str())});
  }
  return built;
}

void usePassGrid(RendererHost& host, GLuint program, GLuint indexBuffer, const std::vector<std::uint16_t>& indices) {
  const auto& gl = host.gl();
  gl.glUseProgram(program);
  gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  // Two bytes per index, matching the GL_UNSIGNED_SHORT of the draw.
  gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(),
                  GL_STATIC_DRAW);
}

// The null pointer in the draw means offset 0 in the bound index buffer. After an unblended draw
// blending is switched on whatever its state was before, so callers must expect it enabled.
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
