#pragma once
// The arguments of a play request.
#include <cstdint>

namespace tessaro::audio_engine::engine {

struct PlayOptions {
  std::int32_t startBeat = 0;  // 0 or more
  // 0 plays on the audio device through the live segments; 1 through the export pipeline.
  std::int32_t mode = 0;
  bool automaticVolume = false;
  bool fast = false;
  bool elastique = false;
  bool hqStems = false;
};

enum PlayState : std::int32_t {
  kPlayIdle = 0,
  kPlayStarting = 1,
  kPlayPlaying = 2,
  kPlayEnded = 3,
  kPlayFailed = 4,
};

}  // namespace tessaro::audio_engine::engine
