/*
 * Turns a mono signal into log-mel frames and shares them through the audio buffer. computeLogMel
 * pads short input, runs the STFT in blocks, weights each block's magnitudes with the triangles of
 * melFilterbank and writes the logarithms frame by frame. The filters and their bin ranges are
 * built on the first call and kept for later ones.
 */
#include "analysis/dsp/log_mel_data.h"

#include <algorithm>
#include <cmath>

#include "analysis/audio/audio_buffer.h"
#include "analysis/dsp/stft.h"
#include "analysis/worker/module.h"

namespace tessaro::inference::beatgrid {
namespace {

constexpr double kMelLow = 30.0;
constexpr double kMelHigh = 11000.0;

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

std::vector<float> melFilterbank(int sampleRate) {
  constexpr int bins = kLogMelFftSize / 2 + 1;
  std::vector<double> edges(kMelBands + 2);
  const double low = hzToMel(kMelLow), high = hzToMel(kMelHigh);
  // 130 edges evenly spaced in mel serve 128 filters: filter m rises from edge m to m + 1 and
  // falls to m + 2, so neighbours overlap.
  for (int i = 0; i < kMelBands + 2; ++i) edges[static_cast<std::size_t>(i)] = melToHz(low + (high - low) * i / (kMelBands + 1));
  std::vector<float> weights(static_cast<std::size_t>(kMelBands) * bins, 0.0f);
  for (int m = 0; m < kMelBands; ++m) {
    const double left = edges[static_cast<std::size_t>(m)], centre = edges[static_cast<std::size_t>(m + 1)],
                 right = edges[static_cast<std::size_t>(m + 2)];
    for (int k = 0; k < bins; ++k) {
      const double f = static_cast<double>(k) * sampleRate / kLogMelFftSize;
      // Outside the triangle the slope in use is negative, and the max below makes it 0.
      const double w = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
      weights[static_cast<std::size_t>(m) * bins + static_cast<std::size_t>(k)] = static_cast<float>(std::max(0.0, w));
    }
  }
  return weights;
}

LogMelData computeLogMel(std::span<const float> mono, std::int32_t fftBackend) {
  // Declared outside the if because mono may point into it until the end of the function.
  std::vector<float> padded;
  if (mono.size() < kLogMelMinimumSamples) {
    padded.assign(kLogMelMinimumSamples, 0.0f);
    std::copy(mono.begin(), mono.end(), padded.begin());
    mono = padded;
  }
  constexpr int bins = kLogMelFftSize / 2 + 1;
  // Fixed to 44100 Hz: a signal at another rate would be weighted at the wrong frequencies.
  static const std::vector<float> filters = melFilterbank(44100);
  // Each filter's non-zero bins, so a frame costs the filters' widths, not 128 x 1025.
  static const std::vector<std::pair<int, int>> spans = [] {
    std::vector<std::pair<int, int>> result;
    for (int m = 0; m < kMelBands; ++m) {
      const float* w = filters.data() + static_cast<std::size_t>(m) * bins;
      int first = 0, last = -1;
      for (int k = 0; k < bins; ++k) {
        if (w[k] > 0.0f) {
          if (last < 0) first = k;
          last = k;
        }
      }
      // Half-open range; a filter without a non-zero bin would give (0, 0) and sum nothing.
      result.emplace_back(first, last + 1);
    }
    return result;
  }();
  const dsp::STFT stft(kLogMelFftSize, fftBackend);
  const dsp::STFTOptions options{.hop = kLogMelHop, .windowType = 0, .center = true, .padMode = 0};
  LogMelData data;
  data.frames = stft.frameCount(mono.size(), options);
  data.values.assign(static_cast<std::size_t>(data.frames) * kMelBands, 0.0f);
  // One filter's sums for every frame of a block at once: the block's rows are bins, so each weight
  // meets a contiguous row of frames. Each sum still adds its bins in ascending order from 0.
  std::vector<double> sums;
  stft.processBlocks(mono, options, 512, [&](int first, const dsp::Matrix& block) {
    const auto frames = static_cast<std::size_t>(block.cols);
    // Sized for each block, since the last may hold fewer than 512 frames.
    sums.assign(frames, 0.0);
    for (int m = 0; m < kMelBands; ++m) {
      const float* w = filters.data() + static_cast<std::size_t>(m) * bins;
      std::fill(sums.begin(), sums.end(), 0.0);
      for (int k = spans[static_cast<std::size_t>(m)].first; k < spans[static_cast<std::size_t>(m)].second; ++k) {
        const double weight = static_cast<double>(w[k]);
        const float* magnitudes = block.row(k);
        for (std::size_t j = 0; j < frames; ++j) sums[j] += weight * magnitudes[j];
      }
      // Points at band m of the block's first frame; steps of 128 then reach the same band in
      // later frames. With first = 512, m = 3 and j = 2 the index is 514 x 128 + 3 = 65795.
      float* out = data.values.data() + static_cast<std::size_t>(first) * kMelBands + static_cast<std::size_t>(m);
      // Silence gives exactly 0, and a sum of 1 gives ln 1001, about 6.91.
      for (std::size_t j = 0; j < frames; ++j) out[j * kMelBands] = static_cast<float>(std::log1p(1000.0 * sums[j]));
    }
  });
  return data;
}

std::pair<std::shared_ptr<const LogMelData>, bool> sharedLogMel(const audio::AudioBuffer& buffer) {
  // The backend is fixed, so the shared values do not depend on which module asks first.
  return buffer.derived<LogMelData>(kLogMelKey, [&] {
    return std::make_shared<const LogMelData>(computeLogMel(buffer.mono(), worker::kFftBackendMkl));
  });
}

}  // namespace tessaro::inference::beatgrid
