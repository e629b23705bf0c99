#pragma once
#include <span>

namespace tessaro::audio_engine::video {

// The audio block a frame lies in, as views into the block's shared samples. After the audio has
// ended every view is empty and hasAudio is false.
struct BlockViews {
  bool hasAudio = false;
  std::span<const float> left;         // one value per sample frame
  std::span<const float> right;        // one value per sample frame
  std::span<const float> interleaved;  // the block as pushed: left, right, left, ...
};

}  // namespace tessaro::audio_engine::video
