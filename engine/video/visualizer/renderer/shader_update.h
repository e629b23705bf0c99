#pragma once
// The shader bodies of a preset loaded since the last prepared frame, for the drawing thread to
// build into the warp and composite passes.
#include <string>

namespace tessaro::audio_engine::video::bc {

struct ShaderUpdate {
  std::string warp;
  std::string comp;
  std::string presetName;  // for the log line of a shader that does not compile
};

}  // namespace tessaro::audio_engine::video::bc
