#pragma once
// The phrases module's parameters; the eight from timePool to lagBins2 form the SslmConfig.
namespace tessaro::inference::phrases {

struct PhrasesParams {
  int sampleRate = 44100;
  int fftSize = 2048;
  int hopLength = 441;
  int bandCount = 81;
  int bandsPerOctave = 12;
  float fmin = 30.0f;
  float fmax = 17000.0f;
  int timePool = 4;
  int stackRadius = 2;
  int maxLag = 2250;
  float quantile = 0.1f;
  int lagPool1 = 6;
  int lagBins1 = 100;
  int lagPool2 = 22;
  int lagBins2 = 100;
  float outputFps = 20.0f;           // model output frames per second
  float peakWindowSeconds = 6.0f;    // moving maximum of the peak picking
  float longMeanSeconds = 16.0f;
  float shortMeanSeconds = 8.0f;
  float peakThreshold = 0.2f;        // least activation of a boundary
  float minSegmentSeconds = 1.0f;
};

}  // namespace tessaro::inference::phrases
