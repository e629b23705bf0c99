/*
 * Helpers for the GL tests: they make a context, read back a pixel, keep a temporary folder, find
 * a system library and run the script that writes PNG fixtures.
 */
#include "engine/video/gl/tests/test_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::video::testing {

// A failure is reported here but null is still returned, so the caller has to check before using
// the context.
std::unique_ptr<GlContext> makeTestContext(bool webglCompatibility) {
  std::string error;
  auto context = GlContext::create({.libraryDirectory = {}, .webglCompatibility = webglCompatibility}, error);
  EXPECT_TRUE(context) << error;
  return context;
}

// Reads the framebuffer bound in the current context, so the caller binds its target first.
std::array<int, 4> readPixel(const GlFunctions& gl, int x, int y) {
  std::array<std::uint8_t, 4> bytes{};
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tso_video_gl_XXXXXX").string();
  // mkdtemp writes the final name over the six X, so it needs a buffer it can change.
  path_ = ::mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
  // With an error_code, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path systemLibrary(const char* name) {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    if (std::filesystem::exists(std::filesystem::path(folder) / name)) return std::filesystem::path(folder) / name;
  }
  return {};
}

bool writePngFixture(const std::filesystem::path& path, const std::string& spec) {
  std::string quoted;
  // Within single quotes the shell changes nothing, but a quote ends them. So it is replaced by a
  // closing quote, an escaped one and an opening one: a'b becomes a'\''b.
  for (char c : spec) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const auto script = test_folders::source() / "engine/video/gl/tests/make_png.py";
  const std::string command = "/usr/bin/python3 " + script.string() + " '" + path.string() + "' '" + quoted + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace tessaro::audio_engine::video::testing
