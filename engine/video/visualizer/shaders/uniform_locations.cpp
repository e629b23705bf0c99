/*
 * Refills a name-to-location map from one program, and looks names up by string_view without
 * building a std::string.
 */
#include "engine/video/visualizer/shaders/uniform_locations.h"

#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {

GLint UniformLocations::operator[](std::string_view name) const {
  const auto found = locations_.find(name);
  return found == locations_.end() ? -1 : found->second;
}

void loadUniformLocations(UniformLocations& locations, RendererHost& host, GLuint program,
                          const std::vector<std::string>& names) {
  // Locations belong to one program, so entries of an earlier one must not survive.
  locations.locations_.clear();
  for (const auto& name : names) locations.locations_[name] = host.gl().glGetUniformLocation(program, name.c_str());
}

}  // namespace tessaro::audio_engine::video::bc
