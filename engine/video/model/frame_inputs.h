#pragma once
// What a layer reads for one side of one frame. The planner keeps one template, whose analysis
// views point into its analyzer, and hands out copies: a copy owns the arrays that its analysis
// views point into, so it stays valid after the analyzer moves on. The audio views keep pointing
// into the block, which the planned step keeps alive.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/video/model/block_views.h"
#include "engine/video/model/frame_audio.h"
#include "engine/video/model/layer_frame.h"
#include "engine/video/model/planned_frame.h"

namespace tessaro::audio_engine::video {

class FrameInputs {
 public:
  FrameInputs() = default;
  // An independent copy of the analysis arrays; the layer data is not copied (the copy has none).
  FrameInputs(const FrameInputs& other);
  FrameInputs& operator=(const FrameInputs& other);
  FrameInputs(FrameInputs&& other) noexcept = default;
  FrameInputs& operator=(FrameInputs&& other) noexcept = default;
  ~FrameInputs() = default;

  PlannedFrame frame;
  BlockViews audio;
  FrameAudio analysis;
  double frameMs = 0;  // 1000 / fps
  std::int32_t fps = 30;
  std::int32_t sampleRate = 44100;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::unique_ptr<LayerFrame> layerFrame;  // what the preparing scene layer gave for this side

 private:
  void copyArraysFrom(const FrameAudio& source);

  std::vector<float> spectrumLeft_;
  std::vector<float> spectrumRight_;
  std::vector<float> smoothedLeft_;
  std::vector<float> smoothedRight_;
  std::vector<float> samplesLeft_;
  std::vector<float> samplesRight_;
};

}  // namespace tessaro::audio_engine::video
