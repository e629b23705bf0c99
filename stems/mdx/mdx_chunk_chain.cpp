// The numeric steps of MDX separation: chunking, the transforms around the network and the
// cross-faded overlap-add. They read only the configuration and chunk geometry.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "stems/core/audio_io/tensor_stem_sink.h"
#include "stems/core/logger.h"
#include "stems/core/tensors/tensor_helpers.h"
#include "stems/core/tensors/tensor_shape.h"
#include "stems/dsp/stft.h"
#include "stems/mdx/chunk_blender.h"
#include "stems/mdx/mdx_onnx.h"

namespace tessaro::mdx {
namespace {

using core::Complex;
using core::ComplexTensor3;
using core::FloatTensor2;
using core::FloatTensor3;
using core::LogLevel;

constexpr std::int64_t kChannels = 2;
// Two planes per channel, real at 2 * c and imaginary at 2 * c + 1, so this must stay 2 x
// kChannels.
constexpr std::int64_t kPlanes = 4;
constexpr std::int64_t kZeroedBins = 3;

template <typename Sizes>
std::string shapeText(const Sizes& sizes) {
  return core::formatShape(core::TensorShape(sizes.begin(), sizes.end()));
}

}  // namespace

// With n = ceil(length / step), the result is n * step + overlap. For chunkSize 261120 and overlap
// 7680 the step is 253440, so 600000 frames give n = 3 and a grid of 768000. The step must be
// positive, which loadAndConfigure checks.
std::int64_t MDXOnnx::gridLength(std::int64_t length) const {
  const std::int64_t step = chunkSize - overlap;
  const std::int64_t q = length - 1 + step;
  return q - q % step - step + chunkSize;
}

// Comes to ceil(length / step): a grid of 768000 gives (768000 - 261120) / 253440 + 1 = 3, and an
// empty signal gives -1 + 1 = 0. The last chunk starts before the signal's end, so it holds at
// least one real frame.
std::int64_t MDXOnnx::chunkCount(std::int64_t length) const {
  return (gridLength(length) - chunkSize) / (chunkSize - overlap) + 1;
}

std::pair<FloatTensor2, std::int64_t> MDXOnnx::padToChunkGrid(const FloatTensor2& signal) const {
  const std::int64_t length = signal.size(1);
  const std::int64_t padded = gridLength(length);
  if (padded == length) return {signal, length};
  FloatTensor2 result = FloatTensor2::zeros({kChannels, padded});
  for (std::int64_t c = 0; c < kChannels; ++c) {
    // The rows have different strides in the two tensors, `padded` and `length`, so each channel
    // is copied on its own.
    std::memcpy(result.data() + c * padded, signal.data() + c * length, static_cast<std::size_t>(length) * sizeof(float));
  }
  return {std::move(result), length};
}

FloatTensor2 MDXOnnx::readChunk(const core::TrackInput& audio, std::int64_t index) const {
  const std::int64_t start = index * (chunkSize - overlap);
  // Clamped so that a chunk past the end reads nothing and the last one reads what is left. With
  // 600000 frames and a step of 253440, chunk 2 starts at 506880, reads 93120 frames and gets
  // 168000 zeros.
  const std::int64_t count = std::max<std::int64_t>(0, std::min(chunkSize, audio.frames() - start));
  FloatTensor2 chunk({kChannels, chunkSize});
  for (std::int64_t c = 0; c < kChannels; ++c) {
    float* row = chunk.data() + c * chunkSize;
    if (count > 0) audio.read(c, start, count, row);
    std::fill(row + count, row + chunkSize, 0.0f);
  }
  return chunk;
}

std::vector<FloatTensor2> MDXOnnx::splitIntoChunks(const FloatTensor2& padded) const {
  std::vector<FloatTensor2> chunks;
  const std::int64_t length = padded.size(1);
  const std::int64_t step = chunkSize - overlap;
  // Takes whole chunks only, so a signal off the grid would lose its tail; padToChunkGrid comes
  // first.
  for (std::int64_t start = 0; start + chunkSize <= length; start += step) {
    FloatTensor2 chunk({kChannels, chunkSize});
    for (std::int64_t c = 0; c < kChannels; ++c) {
      std::memcpy(chunk.data() + c * chunkSize, padded.data() + c * length + start,
                  static_cast<std::size_t>(chunkSize) * sizeof(float));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The FFT size, hop and window must stay equal to those in reconstructChunk, or the inverse would
// not give the chunk back.
ComplexTensor3 MDXOnnx::chunkSpectrum(const FloatTensor2& chunk) const {
  const int fft = static_cast<int>(config.n_fft);
  return dsp::stft(chunk, fft, static_cast<int>(config.hop_length), fft, dsp::hannWindow(fft, true), true,
                   static_cast<int>(dsp::PadMode::Reflect), false, true);
}

FloatTensor3 MDXOnnx::buildModelInput(const ComplexTensor3& spectrum) const {
  // For MDX_VOCALS the network sees 3072 of 7680 / 2 + 1 = 3841 bins. A spectrum with fewer bins
  // or frames gives a smaller tensor, which fillInput extends.
  const std::int64_t bins = std::min(config.dim_f, spectrum.size(1));
  const std::int64_t frames = std::min(config.dim_t, spectrum.size(2));
  // Every value is written once: the zeroed bins and the planes of missing channels, then the rest.
  FloatTensor3 input({kPlanes, bins, frames});
  const std::int64_t channels = std::min(kChannels, spectrum.size(0));
  const std::int64_t zeroed = std::min(kZeroedBins, bins);
  for (std::int64_t c = 0; c < kChannels; ++c) {
    float* real = input.data() + input.offset(2 * c, 0, 0);
    float* imaginary = input.data() + input.offset(2 * c + 1, 0, 0);
    // For a channel the spectrum lacks, `first` is `bins`: its planes are zeroed whole and the
    // copy loop below does not run, so nothing is read past the spectrum. Present channels lose
    // only their lowest bins.
    const std::int64_t first = c < channels ? zeroed : bins;
    std::fill(real, real + first * frames, 0.0f);
    std::fill(imaginary, imaginary + first * frames, 0.0f);
    for (std::int64_t b = first; b < bins; ++b) {
      const Complex* from = spectrum.data() + spectrum.offset(c, b, 0);
      float* re = real + b * frames;
      float* im = imaginary + b * frames;
      for (std::int64_t t = 0; t < frames; ++t) {
        re[t] = from[t].real();
        im[t] = from[t].imag();
      }
    }
  }
  return input;
}

ComplexTensor3 MDXOnnx::spectrumFromOutput(const FloatTensor3& output, std::int64_t frames) const {
  const std::int64_t bins = config.n_fft / 2 + 1;
  // Bins and frames outside the network's extent have no estimate and become zero, so finishChunk
  // leaves their content to the remainder. For MDX_VOCALS that is 3841 - 3072 = 769 bins.
  const std::int64_t readBins = std::min(bins, config.dim_f);
  const std::int64_t readFrames = std::min(frames, config.dim_t);
  if (output.size(0) < kPlanes || output.size(1) < readBins || output.size(2) < readFrames) {
    throw std::runtime_error("MDX output has shape " + shapeText(output.sizes()) + ", expected at least " +
                             core::formatShape({kPlanes, readBins, readFrames}));
  }
  // Every value is written once: the network's bins and frames, zeros for the rest.
  ComplexTensor3 spectrum({kChannels, bins, frames});
  for (std::int64_t c = 0; c < kChannels; ++c) {
    for (std::int64_t b = 0; b < readBins; ++b) {
      const float* real = output.data() + output.offset(2 * c, b, 0);
      const float* imaginary = output.data() + output.offset(2 * c + 1, b, 0);
      Complex* to = spectrum.data() + spectrum.offset(c, b, 0);
      for (std::int64_t t = 0; t < readFrames; ++t) to[t] = Complex(real[t], imaginary[t]);
      std::fill(to + readFrames, to + frames, Complex());
    }
    Complex* rest = spectrum.data() + spectrum.offset(c, readBins, 0);
    std::fill(rest, rest + (bins - readBins) * frames, Complex());
  }
  return spectrum;
}

FloatTensor2 MDXOnnx::reconstructChunk(const ComplexTensor3& spectrum, std::int64_t length) const {
  const int fft = static_cast<int>(config.n_fft);
  return dsp::istft(spectrum, fft, static_cast<int>(config.hop_length), fft, dsp::hannWindow(fft, true), true, false,
                    true, static_cast<int>(length));
}

FloatTensor3 MDXOnnx::finishChunk(const ComplexTensor3& spectrum, const FloatTensor3& output, const FloatTensor2& chunk,
                                  std::int64_t length) const {
  const FloatTensor2 estimate = reconstructChunk(spectrumFromOutput(output, spectrum.size(2)), length);
  // NaN or infinity in any value of the output that is read reaches the estimate.
  if (!core::allFinite(estimate.data(), estimate.count())) throw std::runtime_error("Model output holds NaN or infinite values");
  FloatTensor3 result({2, kChannels, length});
  for (std::int64_t c = 0; c < kChannels; ++c) {
    const float* mix = chunk.data() + chunk.offset(c, 0);
    const float* stem = estimate.data() + estimate.offset(c, 0);
    float* primary = result.data() + result.offset(0, c, 0);
    float* remainder = result.data() + result.offset(1, c, 0);
    for (std::int64_t i = 0; i < length; ++i) {
      // The remainder is taken from the scaled estimate, so the two stems add up to the mix apart
      // from rounding. With compensate 1.009, an estimate of 0.5 becomes 0.5045, and a mix sample
      // of 0.8 leaves 0.2955.
      const float e = stem[i] * config.compensate;
      primary[i] = e;
      remainder[i] = mix[i] - e;
    }
  }
  return result;
}

// Entry k must be chunk k of the grid, because its position in the vector is all that places it.
// `length` is the signal's own length, without the padding.
FloatTensor3 MDXOnnx::combineChunks(const std::vector<FloatTensor3>& results, std::int64_t length) const {
  if (results.empty()) return FloatTensor3({2, kChannels, 0});
  const std::int64_t count = static_cast<std::int64_t>(results.size());
  TSO_STEM_LOG(LogLevel::DEBUG, "Combining", count, "chunks, original_length =", length);
  FloatTensor3 combined({2, kChannels, length});
  TSO_STEM_LOG(LogLevel::DEBUG, "Initialized result tensor:", core::formatShape({2, kChannels, length}), "weights:", 2,
               "x", length);
  core::TensorStemSink sink(combined);
  ChunkBlender blender(chunkSize, overlap, count, length);
  for (std::int64_t k = 0; k < count; ++k) blender.add(k, results[static_cast<std::size_t>(k)], sink);
  return combined;
}

}  // namespace tessaro::mdx
