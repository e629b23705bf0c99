#pragma once
// The phrases module's parameters.
#include "analysis/phrases/sslm_config.h"

namespace tessaro::inference::phrases {

struct PhrasesParams {
  int sampleRate = 44100;
  int fftSize = 2048;
  int hopLength = 441;
  int bandCount = 81;
  int bandsPerOctave = 12;
  float fmin = 30.0f;
  float fmax = 17000.0f;
  SslmConfig sslm;
  float outputFps = 20.0f;           // model output frames per second
  float peakWindowSeconds = 6.0f;    // moving maximum of the peak picking
  float longMeanSeconds = 16.0f;
  float shortMeanSeconds = 8.0f;
  float peakThreshold = 0.2f;        // least activation of a boundary
  float minSegmentSeconds = 1.0f;
};

}  // namespace tessaro::inference::phrases
