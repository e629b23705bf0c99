#pragma once
// The parameters of the key module's variable-Q transform.
namespace tessaro::inference::key {

struct KeyParams {
  int sampleRate = 22050;  // rate of the analysed signal, Hz
  int hopLength = 512;     // samples between transform frames
  int binCount = 99;       // frequency bins
  int binsPerOctave = 12;
  float fmin = 27.5f;        // frequency of bin 0, Hz
  float filterScale = 1.0f;  // filter-length scale
  float gamma = 0.0f;        // bandwidth offset (0: constant Q)
  float topDb = 80.0f;       // dynamic range of the dB scaling
};

}  // namespace tessaro::inference::key
