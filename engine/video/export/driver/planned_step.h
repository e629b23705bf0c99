#pragma once
// One piece of work that the planner hands the frame loop, in order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/video/model/frame_inputs.h"
#include "engine/video/model/frame_scene.h"
#include "engine/video/model/planned_frame.h"

namespace tessaro::audio_engine::video {

struct PlannedStep {
  enum Kind : int { audio = 0, frame = 1, readbackOnly = 2, blockDone = 3, end = 4 };

  // One pushed block, shared by its audio step and the frame steps that lie in it.
  struct BlockSamples {
    std::vector<float> interleaved;  // as pushed
    std::vector<float> left;         // one value per sample frame
    std::vector<float> right;
  };

  int kind = audio;
  PlannedFrame plannedFrame;
  std::shared_ptr<const BlockSamples> samples;
  std::optional<FrameScene> scene;           // empty when no record governs the frame
  std::unique_ptr<FrameInputs> otherInputs;  // for the scene's outgoing side
  std::unique_ptr<FrameInputs> inputs;       // for the scene's current side
  bool wantsReadback = false;
  std::string message;  // the planner's failure text at the end; empty on success
};

}  // namespace tessaro::audio_engine::video
