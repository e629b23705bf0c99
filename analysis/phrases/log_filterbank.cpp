/*
 * Builds a matrix of triangular filters that maps FFT bins to bands spaced evenly in log
 * frequency. Band centres and their neighbours are laid out in octaves, converted back to Hz, and
 * each row is then sampled at the bin frequencies and normalised.
 */
#include "analysis/phrases/log_filterbank.h"

#include <algorithm>
#include <cmath>

namespace tessaro::inference::phrases {

Filterbank buildLogFilterbank(int sampleRate, int fftSize, int bandCount, int bandsPerOctave, float fmin, float fmax) {
  const int half = fftSize / 2;
  Filterbank bank;
  bank.bands = bandCount;
  bank.bins = half + 1;
  bank.weights.assign(static_cast<std::size_t>(bank.bands) * static_cast<std::size_t>(bank.bins), 0.0f);
  const float spacing = (static_cast<float>(sampleRate) * 0.5f) / static_cast<float>(half);
  const float low = std::log2(fmin), high = std::log2(fmax);
  std::vector<float> edges(static_cast<std::size_t>(bandCount + 2));
  for (int k = 0; k < bandCount; ++k) {
    // Centres sit at indices 1 to bandCount, leaving both ends for outer edges. At least two bands
    // are needed, or the divisor is 0.
    edges[static_cast<std::size_t>(k + 1)] = low + (high - low) * static_cast<float>(k) / static_cast<float>(bandCount - 1);
  }
  edges[0] = edges[1] - 1.0f / static_cast<float>(bandsPerOctave);
  edges[static_cast<std::size_t>(bandCount + 1)] = edges[static_cast<std::size_t>(bandCount)] + 1.0f / static_cast<float>(bandsPerOctave);
  for (int k = 0; k < bandCount; ++k) {
    const float centre = std::exp2(edges[static_cast<std::size_t>(k + 1)]);
    // Low bands can be narrower than a bin; without this widening a triangle could fall between
    // two bins and get no weight.
    const float lo = std::min(centre - spacing, std::exp2(edges[static_cast<std::size_t>(k)]));
    const float hi = std::max(centre + spacing, std::exp2(edges[static_cast<std::size_t>(k + 2)]));
    const float rising = centre - lo + 1e-10f, falling = hi - centre + 1e-10f;
    float* row = bank.weights.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(bank.bins);
    float sum = 0.0f;
    for (int j = 0; j <= half; ++j) {
      const float f = static_cast<float>(j) * (static_cast<float>(sampleRate) * 0.5f) / static_cast<float>(half);
      row[j] = std::max(0.0f, std::min((f - lo) / rising, (hi - f) / falling));
      sum += row[j];
    }
    // A band lying wholly above half the sample rate has no weight and stays zero instead of being
    // divided by zero.
    if (sum > 0.0f) {
      for (int j = 0; j <= half; ++j) row[j] /= sum;
    }
  }
  return bank;
}

}  // namespace tessaro::inference::phrases
