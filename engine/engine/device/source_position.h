#pragma once
// Where one source plays under the audible block: its path (a file or a stream URL, as its audio
// record names it) and the position in it, in source seconds.
#include <string>

namespace tessaro::audio_engine::engine {

struct SourcePosition {
  std::string source;
  double position = 0.0;

  bool operator==(const SourcePosition&) const = default;
};

}  // namespace tessaro::audio_engine::engine
