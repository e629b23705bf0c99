#pragma once
// Triangular filters spaced evenly in octaves from fmin to fmax over the bins of an FFT: bandCount
// rows by fftSize / 2 + 1 columns, each row with any weight summing to 1; every filter reaches at
// least one bin spacing on each side of its centre.
#include <vector>

namespace tessaro::inference::phrases {

struct Filterbank {
  int bands = 0;
  int bins = 0;
  std::vector<float> weights;  // bands x bins, row-major

  float at(int band, int bin) const { return weights[static_cast<std::size_t>(band) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(bin)]; }
};

Filterbank buildLogFilterbank(int sampleRate, int fftSize, int bandCount, int bandsPerOctave, float fmin, float fmax);

}  // namespace tessaro::inference::phrases
