#pragma once
// How a seek asked during a play lands: at once, or on the next beat whose distance to the target is
// a whole multiple of the alignment (in beats).
namespace tessaro::audio_engine::engine {

struct SeekOptions {
  bool align = false;
  double alignment = 0.0;

  bool operator==(const SeekOptions&) const = default;
};

}  // namespace tessaro::audio_engine::engine
