#pragma once

namespace tessaro::audio_engine::video {

// Per-frame data that a scene layer prepares on the planning thread for its own drawing; owned by
// the FrameInputs it was prepared for and destroyed with them.
class LayerFrame {
 public:
  LayerFrame() = default;
  LayerFrame(const LayerFrame&) = delete;
  LayerFrame& operator=(const LayerFrame&) = delete;
  virtual ~LayerFrame() = default;
};

}  // namespace tessaro::audio_engine::video
