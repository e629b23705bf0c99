#pragma once
// The filters of the key module's variable-Q transform: a 256-tap half-band low-pass that halves the
// rate from one octave to the next, and per octave (highest first) a bank of complex filters of 128
// taps, filter-major, running from the octave's highest bin down. Bank o works at sampleRate / 2^o.
#include <vector>

#include "analysis/key/key_params.h"

namespace tessaro::inference::dsp {

struct VqtKernelSet {
  static constexpr int kLowPassTaps = 256;
  static constexpr int kFilterTaps = 128;

  struct Bank {
    int firstBin = 0;  // the bin of filter 0 (the bank's highest); filter i is bin firstBin - i
    int filterCount = 0;
    std::vector<float> real;  // filterCount x kFilterTaps
    std::vector<float> imag;
  };

  std::vector<float> lowPass;       // symmetric, sums to 1
  std::vector<int> filterLengths;   // per bin, at the full rate: ceil(Q x sampleRate / f_k)
  std::vector<Bank> banks;          // highest octave first

  // Windowed-sinc low-pass; per bin a Hann window of the bin's length at its bank's rate (centred in
  // the 128 taps, scaled to unit sum) times the conjugate complex tone of the bin's frequency.
  static VqtKernelSet design(const key::KeyParams& params);
};

}  // namespace tessaro::inference::dsp
