#include "engine/core/signal/audio_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessaro::audio_engine::core {
namespace {

// A point value on the 16-bit scale. Loud passages must not wrap around into quiet ones, so values
// beyond the scale saturate.
std::uint16_t toPointValue(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(v);
}

std::size_t framesFor(std::int64_t count, std::int64_t length) {
  return count <= 0 ? 0 : static_cast<std::size_t>((count + length - 1) / length);
}

}  // namespace

void computeViewFrames(const float* samples, std::int32_t count, std::int32_t hop, std::int32_t window,
                       float* output) {
  if (hop <= 0) throw std::invalid_argument("audio view: the hop must be positive");
  if (window <= 0) throw std::invalid_argument("audio view: the window must be positive");
  std::fill_n(output, framesFor(count, hop) * kViewFrameFloats, 0.0f);
  if (count < 3) return;

  const double c = 1.0 / window;
  double meanSquare = 0.0;
  double mean = 0.0;
  double diffPower = 0.0;
  float peak = 0.0f;
  std::size_t position = 0;
  // Samples 0 and 1 never enter the sums; sample 1 only precedes sample 2.
  for (std::int32_t j = 2; j < count; ++j) {
    const double x = samples[j];
    const double p = samples[j - 1];
    diffPower += (x - p) * (x - p) * c;
    meanSquare += x * x * c;
    mean += x * c;
    peak = std::max(peak, std::fabs(samples[j]));
    if (j - 2 >= window) {
      const double y = samples[j - window];
      const double q = samples[j - window - 1];
      diffPower -= (y - q) * (y - q) * c;
      meanSquare -= y * y * c;
      mean -= y * c;
      peak = std::max(peak, std::fabs(samples[j - window]));
    }
    if (j % hop == 0) {
      float* frame = output + position * kViewFrameFloats;
      frame[0] = static_cast<float>(meanSquare);
      frame[1] = static_cast<float>(mean);
      frame[2] = static_cast<float>(std::sqrt(std::max(0.0, diffPower)));
      frame[3] = peak;
      ++position;
      peak = 0.0f;
    }
  }
}

std::int64_t compressViewFrames(const float* frames, std::int64_t totalFloats, std::int32_t framesPerPoint,
                                std::uint16_t* output, std::int64_t capacity) {
  if (framesPerPoint <= 0) throw std::invalid_argument("audio view: the frames per point must be positive");
  if (capacity <= 0) return 0;
  output[0] = kCompressedViewMarker;
  std::int64_t written = 1;
  const std::int64_t positions = totalFloats / 8;
  const float* right = frames + positions * kViewFrameFloats;
  const double b = framesPerPoint;
  double leftPower = 0.0;
  double rightPower = 0.0;
  double power = 0.0;
  double peak = 0.0;
  for (std::int64_t j = 0; j < positions; ++j) {
    const float* l = frames + j * kViewFrameFloats;
    const float* r = right + j * kViewFrameFloats;
    power += l[0] / b;
    power += r[0] / b;
    leftPower += static_cast<double>(l[2]) * l[2] / b;
    rightPower += static_cast<double>(r[2]) * r[2] / b;
    peak = std::max({peak, static_cast<double>(l[3]), static_cast<double>(r[3])});
    if (j % framesPerPoint == 0) {
      if (written + 4 <= capacity) {
        output[written] = toPointValue(std::sqrt(leftPower) * 65535);
        output[written + 1] = toPointValue(std::sqrt(rightPower) * 65535);
        output[written + 2] = toPointValue(power * 0.5 * 65535);
        output[written + 3] = toPointValue(peak * 65535);
        written += 4;
      }
      leftPower = rightPower = power = peak = 0.0;
    }
  }
  return written;
}

AudioView computeAudioView(const float* left, const float* right, std::int32_t count, std::int32_t frameLength,
                           std::int32_t framesPerPoint) {
  if (frameLength <= 0) throw std::invalid_argument("audio view: the frame length must be positive");
  if (framesPerPoint <= 0) throw std::invalid_argument("audio view: the frames per point must be positive");
  AudioView view;
  const std::size_t frames = framesFor(count, frameLength);
  const std::size_t channelFloats = frames * kViewFrameFloats;
  view.audioView.resize(channelFloats * 2);
  computeViewFrames(left, count, frameLength, frameLength, view.audioView.data());
  computeViewFrames(right, count, frameLength, frameLength, view.audioView.data() + channelFloats);

  view.compressedAudioView.resize(frames / static_cast<std::size_t>(framesPerPoint) * 4 + 1);
  const std::int64_t written =
      compressViewFrames(view.audioView.data(), static_cast<std::int64_t>(view.audioView.size()), framesPerPoint,
                         view.compressedAudioView.data(), static_cast<std::int64_t>(view.compressedAudioView.size()));
  view.compressedAudioView.resize(static_cast<std::size_t>(written));

  if (count <= 0) return view;
  float loudest = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
  const double gain = 1.0 / static_cast<double>(loudest);
  if (!std::isfinite(gain)) {
    view.autoGain = 16.0;
  } else if (gain == 1.0) {
    view.autoGain = 1.00000001;
  } else {
    view.autoGain = std::min(gain, 16.0);
  }
  return view;
}

}  // namespace tessaro::audio_engine::core
