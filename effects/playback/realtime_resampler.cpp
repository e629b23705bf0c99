/*
 * Walks through the output frames of a block and pulls in a source frame whenever the walk reaches
 * position, the output index at which the newest source frame lies. reset comes first and fixes
 * the filters for one ratio; the caller then asks sourceFramesFor how much input to supply and
 * hands that to resample with the same ratio. consume moves position and the remembered frames
 * together, and the end of resample rebases position for the next block.
 */
#include "effects/playback/realtime_resampler.h"

#include <cmath>
#include <cstdio>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"

namespace {

constexpr const char* kResampleFunction = "RealtimeResampler::resample";

}  // namespace

void RealtimeResampler::reset(double ratio) {
  double filterRate = ratio * kSourceSampleRate;
  double cutoff = kImageFilterCutoff;
  // Below a ratio of 1 the filter runs on the source, so it is designed at 44100 Hz: a ratio of
  // 0.5 gives a cutoff of 0.5 * 0.4 * 44100 = 8820 Hz. Otherwise it is designed at the device
  // rate.
  if (ratio < 1.0) {
    filterRate = kSourceSampleRate;
    cutoff = ratio * kAntiAliasCutoffFactor * kSourceSampleRate;
  }
  TSO_LOG(tessaro::LogLevel::Info, "resampling configured with: inputSr=" + juce::String(kSourceSampleRate, 1) +
                                       " filterSr=" + juce::String(filterRate) + " filterFreq=" + juce::String(cutoff));
  for (juce::IIRFilter& filter : filters) {
    filter.setCoefficients(juce::IIRCoefficients::makeLowPass(filterRate, cutoff, kFilterQ));
    filter.reset();
  }
  currentLeft = currentRight = previousLeft = previousRight = 0.0f;
  position = 0.0;
}

int RealtimeResampler::sourceFramesFor(int outputFrames, double ratio) const {
  if (outputFrames <= 0 || !(ratio > 0.0)) return 0;
  // Counts the steps of ratio from position to the block end. With ratio 2, position 1 and 512
  // frames this is ceil(510.999999 / 2) = 256, after which position is 513 and rebases to 1.
  const double needed = std::ceil((double(outputFrames) - kPositionTolerance - position) / ratio);
  return needed > 0.0 ? int(needed) : 0;
}

void RealtimeResampler::consume(const float* left, const float* right, int& inputIndex, double ratio) {
  position += ratio;
  previousLeft = currentLeft;
  currentLeft = left[inputIndex];
  previousRight = currentRight;
  currentRight = right[inputIndex];
  ++inputIndex;
}

void RealtimeResampler::checkPosition(double ratio) {
  if (position >= 0.0 && position < ratio) return;
  if (!tessaro::Logger::IsEnabled(tessaro::LogLevel::Error) || !positionErrorLimit.allow()) return;
  char text[128];
  std::snprintf(text, sizeof text, "Output position error: pos=%.4f, ratio=%.4f", position, ratio);
  tessaro::Logger::WriteRealtime(tessaro::LogLevel::Error, kResampleFunction, text);
}

void RealtimeResampler::resample(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, double ratio) {
  if (input.getNumChannels() != 2 || output.getNumChannels() != 2) {
    if (tessaro::Logger::IsEnabled(tessaro::LogLevel::Error) && channelMismatchLimit.allow()) {
      char text[128];
      std::snprintf(text, sizeof text, "RealtimeResampler channel mismatch, output must be stereo (%d)",
                    output.getNumChannels());
      tessaro::Logger::WriteRealtime(tessaro::LogLevel::Error, kResampleFunction, text);
    }
    return;
  }
  const int outputFrames = output.getNumSamples();
  const int inputFrames = input.getNumSamples();
  // An empty block has no end to rebase the position to; it changes nothing.
  if (outputFrames == 0) return;
  checkPosition(ratio);

  int outputIndex = 0;
  int inputIndex = 0;
  if (ratio < 1.0)
    for (int channel = 0; channel < 2; ++channel)
      filters[size_t(channel)].processSamples(input.getWritePointer(channel), inputFrames);

  const float* sourceLeft = input.getReadPointer(0);
  const float* sourceRight = input.getReadPointer(1);
  float* left = output.getWritePointer(0);
  float* right = output.getWritePointer(1);
  for (; outputIndex < outputFrames; ++outputIndex) {
    if (double(outputIndex) >= position) {
      while (inputIndex < inputFrames) {
        consume(sourceLeft, sourceRight, inputIndex, ratio);
        if (position > double(outputIndex)) break;
      }
    }
    if (!(position > double(outputIndex))) tessaro::fxrackCheck(false, "outputIndex < outputPosition");
    // The newest frame lies at position and the one before it at position - ratio, so t grows from
    // 0 at the older towards 1 at the newer. With ratio 2 and position 2, index 0 gives t = 0 and
    // index 1 gives 0.5.
    const double t = 1.0 - (position - double(outputIndex)) / ratio;
    left[outputIndex] = float(double(previousLeft) + double(currentLeft - previousLeft) * t);
    right[outputIndex] = float(double(previousRight) + double(currentRight - previousRight) * t);
  }
  // Takes the source frames that lie within the block but that no output frame needed: at ratio
  // 0.5 and 4 frames from position 0, the loop above uses seven and stops at 3.5, and the eighth
  // brings position to 4.
  while (position <= double(outputFrames) && inputIndex < inputFrames)
    consume(sourceLeft, sourceRight, inputIndex, ratio);

  // Without this a sum of 511.9999999 would survive the fmod and start the next block almost a
  // whole block ahead; as 512 it becomes 0.
  if (position < double(outputFrames) && double(outputFrames) - position <= kPositionTolerance)
    position = double(outputFrames);
  position = std::fmod(position, double(outputFrames));
  if (ratio > 1.0)
    for (int channel = 0; channel < 2; ++channel)
      filters[size_t(channel)].processSamples(output.getWritePointer(channel), outputFrames);
  checkPosition(ratio);

  if (outputIndex != outputFrames) reportCount(outputCountLimit, "Output", outputIndex, outputFrames);
  if (inputIndex != inputFrames) reportCount(inputCountLimit, "Input", inputIndex, inputFrames);
}

void RealtimeResampler::reportCount(tessaro::RealtimeLogLimit& limit, const char* side, int index, int size) {
  if (!tessaro::Logger::IsEnabled(tessaro::LogLevel::Error) || !limit.allow()) return;
  char text[128];
  std::snprintf(text, sizeof text, "%s count error: index=%d, size=%d", side, index, size);
  tessaro::Logger::WriteRealtime(tessaro::LogLevel::Error, kResampleFunction, text);
}
