#pragma once
// The kinds of video content that the engine draws itself, in the order the session lists them as
// "render.video." capabilities.
#include <string>
#include <vector>

namespace tessaro::audio_engine::video {

inline const std::vector<std::string>& nativeVideoKinds() {
  static const std::vector<std::string> kinds = {"overlays",  "butterchurnNative", "shadertoy",  "lucid",
                                                 "elements",  "elementStyles",     "lucidColor", "gradient"};
  return kinds;
}

}  // namespace tessaro::audio_engine::video
