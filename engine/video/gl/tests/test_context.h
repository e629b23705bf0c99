#pragma once
// A real llvmpipe context for GL tests, and small read-back helpers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/gl/context/gl_context.h"

namespace tessaro::audio_engine::video::testing {

std::unique_ptr<GlContext> makeTestContext(bool webglCompatibility = true);

// The RGBA bytes of the pixel at (x, y) of the bound read framebuffer, y counted from the bottom
// as GL does.
std::array<int, 4> readPixel(const GlFunctions& gl, int x, int y);

// A temporary folder removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path systemLibrary(const char* name);

// Writes a PNG with the tests' python3 generator (make_png.py, whose keys the description object uses).
bool writePngFixture(const std::filesystem::path& path, const std::string& spec);

}  // namespace tessaro::audio_engine::video::testing
