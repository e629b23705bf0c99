/*
 * Turns a signal into a matrix of dB-scaled magnitudes, one bank of filters at a time. Each pass
 * correlates the current signal with its bank, writes the rows of that octave, then halves the
 * rate for the next pass. Hop and rate shrink together, so a frame index means the same moment in
 * each row while the hop divides evenly. The dB scaling waits until all octaves are done, as it
 * needs the overall maximum.
 */
#include "analysis/dsp/vqt_transform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/dsp/vector_kernels.h"

namespace tessaro::inference::dsp {
namespace {

constexpr int kTaps = VqtKernelSet::kFilterTaps;

// The signal with `before` zeros in front and zeros behind it up to at least `total` values.
std::vector<float> padded(const std::vector<float>& signal, std::size_t before, std::size_t total) {
  std::vector<float> result(std::max(before + signal.size(), total), 0.0f);
  std::copy(signal.begin(), signal.end(), result.begin() + static_cast<std::ptrdiff_t>(before));
  return result;
}

// Low-pass filter and keep every second sample; the filter is centred on the kept sample.
std::vector<float> halveRate(const std::vector<float>& signal, const std::vector<float>& lowPass) {
  const std::size_t taps = lowPass.size();
  const std::size_t half = taps / 2;
  // The zeros in front put sample 2m of the signal under tap 128 when reading starts at 2m; those
  // behind cover the reads of the last output sample.
  const std::vector<float> source = padded(signal, half, half + signal.size() + taps);
  std::vector<float> result((signal.size() + 1) / 2);
  for (std::size_t m = 0; m < result.size(); ++m) result[m] = dotProduct(source.data() + 2 * m, lowPass.data(), taps);
  return result;
}

}  // namespace

VqtTransform::VqtTransform(const key::KeyParams& params, VqtKernelSet kernels)
    : params_(params), kernels_(std::move(kernels)), timer_("VQT", Logger::Level::Debug) {}

void VqtTransform::compute(std::span<const float> signal, Matrix& output, const std::function<void(float)>& progress) {
  timer_.reset();
  // Frames are counted once at the full rate, so the rows agree in length; hopLength must be above
  // 0. A signal of 1000 samples with hop 512 gives 2 frames.
  const int frames = static_cast<int>(signal.size() / static_cast<std::size_t>(params_.hopLength)) + 1;
  output = Matrix(params_.binCount, frames);
  std::vector<float> current(signal.begin(), signal.end());
  const int octaves = octaveCount();
  for (int octave = 0; octave < octaves; ++octave) {
    const VqtKernelSet::Bank& bank = kernels_.banks[static_cast<std::size_t>(octave)];
    // A hop of 512 becomes 256, then 128; the lower bound of 1 keeps frames advancing when the
    // shift reaches 0.
    const std::size_t hop = std::max(1, params_.hopLength >> octave);
    const std::size_t half = kTaps / 2;
    // Frame t reads kTaps values from t x hop on: zeros behind the signal only as far as the last frame reads.
    const std::vector<float> source = padded(current, half, hop * static_cast<std::size_t>(frames - 1) + kTaps);
    for (int i = 0; i < bank.filterCount; ++i) {
      const int bin = bank.firstBin - i;
      const float* real = bank.real.data() + static_cast<std::size_t>(i) * kTaps;
      const float* imag = bank.imag.data() + static_cast<std::size_t>(i) * kTaps;
      // Uses the full-rate length, not the one shortened for the bank, so the scale does not jump
      // between octaves.
      const float scale = std::sqrt(static_cast<float>(kernels_.filterLengths[static_cast<std::size_t>(bin)]));
      float* row = output.row(bin);
      for (int t = 0; t < frames; ++t) {
        const float* window = source.data() + static_cast<std::size_t>(t) * hop;  // centred on sample t x hop
        const float re = dotProduct(window, real, kTaps);
        const float im = dotProduct(window, imag, kTaps);
        row[t] = std::sqrt(re * re + im * im);
      }
      scaleVector(row, scale, row, static_cast<std::size_t>(frames));
    }
    // Runs after the bank has been used and is skipped for the last octave, where no further bank
    // would read the result.
    if (octave + 1 < octaves) current = halveRate(current, kernels_.lowPass);
    timer_.lap("octave" + std::to_string(octave));
    progress(static_cast<float>(octave + 1) / static_cast<float>(octaves));
  }
  float largest = -1e30f;
  for (float& v : output.data) {
    // The lower bound keeps log10 away from 0: a silent signal gives -100 dB throughout.
    v = 10.0f * std::log10(std::max(v, 1e-10f));
    largest = std::max(largest, v);
  }
  const float floor = largest - params_.topDb;
  // With topDb 80 and a largest value of -10, the floor is -90: -50 maps to 0.375 and anything
  // below the floor to -0.125.
  for (float& v : output.data) v = std::clamp(v, floor, largest) / params_.topDb + 1.0f;
  timer_.lap("scale");
  timer_.logRun("run", timer_.laps());
}

}  // namespace tessaro::inference::dsp
