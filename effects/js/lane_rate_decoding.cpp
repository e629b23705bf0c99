#include "effects/js/lane_rate_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();

// The resampling low-pass filter (the coefficients that JUCE's resampling source uses).
class LowPass {
 public:
  explicit LowPass(double ratio) {
    const double proportion = ratio > 1.0 ? 0.5 / ratio : 0.5 * ratio;
    const double n = 1.0 / std::tan(juce::MathConstants<double>::pi * std::max(proportion, 0.001));
    const double c1 = 1.0 / (1.0 + std::sqrt(2.0) * n + n * n);
    b0 = c1;
    b1 = 2.0 * c1;
    b2 = c1;
    a1 = 2.0 * c1 * (1.0 - n * n);
    a2 = c1 * (1.0 - std::sqrt(2.0) * n + n * n);
  }

  void reset() { x1 = x2 = y1 = y2 = 0.0; }

  void process(float* samples, int count) {
    for (int i = 0; i < count; ++i) {
      const double x = samples[i];
      double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      // Denormal-sized values, and a value that is not a number, become 0.
      if (!(y < -1e-8 || y > 1e-8)) y = 0.0;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      samples[i] = float(y);
    }
  }

 private:
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

std::int64_t clampCount(std::int64_t count) { return std::clamp<std::int64_t>(count, 0, kMaxCount); }

}  // namespace

std::optional<LaneRateDecodePlan> planLaneRateDecode(const juce::AudioFormatReader& reader, std::int64_t startSample,
                                                     std::optional<std::int64_t> length, std::int64_t sourceBytes) {
  if (!hasReadableFrameLayout(reader)) return std::nullopt;
  const std::int64_t total = clampCount(readableFrames(reader, sourceBytes));
  startSample = std::max<std::int64_t>(startSample, 0);
  LaneRateDecodePlan plan;

  if (std::llround(reader.sampleRate) == std::llround(kLaneSampleRate)) {
    const std::int64_t available = clampCount(total - startSample);
    const std::int64_t count = length ? std::min(clampCount(*length), available) : available;
    if (count > kMaxDecodedSamples) return std::nullopt;
    plan.sourceStart = startSample;
    plan.numIn = plan.numSamples = int(count);
    return plan;
  }
  plan.direct = false;
  plan.ratio = reader.sampleRate / kLaneSampleRate;
  if (!(plan.ratio > 0.0) || !std::isfinite(plan.ratio)) return plan;
  // In double before converting, so that no product wraps.
  const double sourceStartValue = std::ceil(double(startSample) * plan.ratio);
  plan.sourceStart = sourceStartValue >= double(kMaxCount) ? kMaxCount : std::int64_t(sourceStartValue);
  const std::int64_t available = clampCount(total - plan.sourceStart);
  std::int64_t wanted = available;
  if (length) {
    const double wantedValue = std::ceil(double(clampCount(*length)) * plan.ratio);
    wanted = wantedValue >= double(kMaxCount) ? kMaxCount : std::int64_t(wantedValue);
  }
  const std::int64_t numIn = std::min(available, wanted);
  // A rate far below the lane rate makes many output samples of few input samples. The input was
  // rounded up, so the output is held to the length asked for.
  double numSamples = std::floor(double(numIn) / plan.ratio);
  if (length) numSamples = std::min(numSamples, double(clampCount(*length)));
  if (numIn > kMaxSourceSamples || numSamples > double(kMaxDecodedSamples)) return std::nullopt;
  plan.numIn = int(numIn);
  plan.numSamples = int(numSamples);
  return plan;
}

std::optional<juce::AudioBuffer<float>> decodeAtLaneRate(juce::AudioFormatReader& reader, std::int64_t startSample,
                                                         std::optional<std::int64_t> length, std::int64_t sourceBytes) {
  const std::optional<LaneRateDecodePlan> plan = planLaneRateDecode(reader, startSample, length, sourceBytes);
  if (!plan) return std::nullopt;
  const int channelsToRead = int(std::min<std::int64_t>(reader.numChannels, 2));
  const int numSamples = plan->numSamples;
  juce::AudioBuffer<float> output(2, numSamples);
  output.clear();

  if (plan->direct) {
    if (numSamples > 0) reader.read(&output, 0, numSamples, plan->sourceStart, true, channelsToRead > 1);
  } else {
    const int numIn = plan->numIn;
    const double ratio = plan->ratio;
    juce::AudioBuffer<float> source(std::max(channelsToRead, 1), numIn);
    source.clear();
    if (numIn > 0 && channelsToRead > 0) reader.read(&source, 0, numIn, plan->sourceStart, true, channelsToRead > 1);

    LowPass filter(ratio);
    juce::LagrangeInterpolator interpolator;
    for (int channel = 0; channel < channelsToRead; ++channel) {
      interpolator.reset();
      filter.reset();
      if (ratio > 1.0001) filter.process(source.getWritePointer(channel), numIn);
      if (numSamples > 0)
        interpolator.process(ratio, source.getReadPointer(channel), output.getWritePointer(channel), numSamples, numIn, 0);
      if (ratio < 0.9999) {
        filter.reset();
        filter.process(output.getWritePointer(channel), numSamples);
      }
    }
  }
  if (numSamples > 0 && channelsToRead == 1) output.copyFrom(1, 0, output, 0, 0, numSamples);
  return output;
}

}  // namespace tessaro
