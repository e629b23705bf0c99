#pragma once
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::engine {

// What the preview voice reports: a file loaded (kind 0), or a load, seek or decode that failed
// (kind 1; then the last three are 0).
struct PreviewEvent {
  std::int32_t kind = 0;
  // Kind 0 and failed loads: the load id; failures after the load: the loaded file's id.
  std::uint64_t id = 0;
  std::string path;     // the loaded file; empty for failures after the load
  std::string message;  // the failure's text; empty for kind 0
  double duration = 0.0;  // seconds
  std::int64_t frames = 0;  // at 44100 Hz
  std::int32_t channels = 0;
};

}  // namespace tessaro::audio_engine::engine
