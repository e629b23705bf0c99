#pragma once
// What the steps of one segment hand on: the spectral preprocessing to the network, the network to
// the postprocessing.
#include "stems/core/tensors/tensor.h"

namespace tessaro::demucs {

struct PreprocessedSegment {
  core::FloatTensor3 waveform;          // [1, C, S]: the network's waveform input
  core::ComplexTensor4 spectrogram;     // [1, C, 2048, T]
  core::FloatTensor4 modelSpectrogram;  // [1, 2C, 2048, T]: real and imaginary parts as channel pairs
};

struct SegmentOutputs {
  core::FloatTensor4 spectral;  // [1, 4 x 2C, 2048, T], source-major
  core::FloatTensor4 time;      // [1, 4, C, S]
};

}  // namespace tessaro::demucs
