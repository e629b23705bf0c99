#pragma once
// The vocals module's parameters; frames are log-mel frames of 10 ms.
namespace tessaro::inference::vocals {

struct VocalsParams {
  int windowFrames = 7040;   // frames in one model window (70.4 s)
  int hopFrames = 6000;      // frames between window starts, and frames kept per window
  int contextFrames = 520;   // frames of context before the kept part
  float padValue = 0.0f;     // window rows outside the track
  int medianWindow = 80;     // running median length, frames
  float threshold = 0.35f;   // vocal probability above which a frame is vocal
  int curveStep = 4;         // curve values averaged into one output byte
};

}  // namespace tessaro::inference::vocals
