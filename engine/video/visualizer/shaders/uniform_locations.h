#pragma once
// The uniform locations of one pass program by name; a name never listed reads -1, which every
// uniform setter of the host skips.
#include <GLES3/gl3.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class UniformLocations {
 public:
  GLint operator[](std::string_view name) const;
  std::size_t size() const { return locations_.size(); }

 private:
  friend void loadUniformLocations(UniformLocations& locations, RendererHost& host, GLuint program,
                                   const std::vector<std::string>& names);
  std::map<std::string, GLint, std::less<>> locations_;
};

// Clears the map and fills it with one entry per name.
void loadUniformLocations(UniformLocations& locations, RendererHost& host, GLuint program,
                          const std::vector<std::string>& names);

// One user texture of a pass program: the name after "sampler_" and the program's location of it.
struct UserSampler {
  std::string name;
  GLint location = -1;
};

}  // namespace tessaro::audio_engine::video::bc
