#pragma once
// Converts one block of 44100 Hz stereo source frames into one device block by linear interpolation,
// with a second-order low-pass: on the source before interpolating when the device is slower than
// 44100 Hz, on the result when it is faster. Its state (position and the last two source frames,
// the filter memories) carries over from block to block, so the output is continuous whatever the
// block sizes. Runs on the device thread: it neither allocates, locks nor logs except through the
// logger's real-time slots.
#include <array>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/foundation/logging/realtime_log_limit.h"

class RealtimeResampler {
 public:
  static constexpr double kSourceSampleRate = 44100.0;
  static constexpr double kFilterQ = 1.0;
  static constexpr double kImageFilterCutoff = 20000.0;
  static constexpr double kAntiAliasCutoffFactor = 0.4;
  // A position this close below the block end counts as the block end, so that rounding in the
  // repeated additions never leaves a block one source frame short.
  static constexpr double kPositionTolerance = 1e-6;

  // Message thread: sets up the filters for the ratio (device frames per source frame) and zeroes
  // the state.
  void reset(double ratio);

  // Fills every frame of output from exactly sourceFramesFor(output frames, ratio) input frames; the
  // input is filtered in place when ratio < 1.
  void resample(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, double ratio);

  // The source frames that the next block of outputFrames device frames consumes.
  int sourceFramesFor(int outputFrames, double ratio) const;

  double getPosition() const { return position; }

 private:
  void consume(const float* left, const float* right, int& inputIndex, double ratio);
  void checkPosition(double ratio);
  static void reportCount(tessaro::RealtimeLogLimit& limit, const char* side, int index, int size);

  std::array<juce::IIRFilter, 2> filters;
  float currentLeft = 0.0f;
  float currentRight = 0.0f;
  float previousLeft = 0.0f;
  float previousRight = 0.0f;
  double position = 0.0;

  tessaro::RealtimeLogLimit channelMismatchLimit;
  tessaro::RealtimeLogLimit positionErrorLimit;
  tessaro::RealtimeLogLimit outputCountLimit;
  tessaro::RealtimeLogLimit inputCountLimit;
};
