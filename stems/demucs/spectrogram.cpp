/*
 * Converts between waveforms and complex spectrograms, with a plain transform pair and an aligned
 * pair built around the same STFT library. The aligned forward transform pads the audio so that a
 * segment yields exactly one frame per started hop, then drops the last bin and the border frames.
 * The aligned inverse puts these back as zeros through a reader that istft pulls from, and returns
 * only the segment's own samples. The remaining functions move spectra to and from the network's
 * real layout, in which a channel's real plane is directly followed by its imaginary plane.
 */
#include "stems/demucs/spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "stems/core/tensors/tensor_helpers.h"
#include "stems/dsp/stft.h"

namespace tessaro::demucs {
namespace {

using core::Complex;

// Rounds a started hop up to a whole one: 2500 samples over a hop of 1024 give 3, 2048 give 2.
std::int64_t ceilQuotient(std::int64_t value, std::int64_t divisor) {
  return static_cast<std::int64_t>(std::ceil(static_cast<float>(value) / static_cast<float>(divisor)));
}

}  // namespace

ComplexTensor4 computeSpectrogram(const FloatTensor3& audio, std::int64_t n_fft, std::optional<std::int64_t> hop_length,
                                  int pad) {
  return computeSpectrogram(FloatTensor3(audio), n_fft, hop_length, pad);
}

// `pad` lengthens the transform but not the window: n_fft 4096 with pad 1 runs a transform of 8192
// under a window of 4096, and the default hop stays a quarter of the window, 1024. Batch and
// channels are folded into one row axis for the transform and unfolded afterwards.
ComplexTensor4 computeSpectrogram(FloatTensor3&& audio, std::int64_t n_fft, std::optional<std::int64_t> hop_length,
                                  int pad) {
  const std::int64_t hop = hop_length.value_or(n_fft / 4);
  const std::int64_t length = n_fft * (pad + 1);
  // The sizes are read before the next line moves the tensor away.
  const std::int64_t d0 = audio.size(0), d1 = audio.size(1), samples = audio.size(2);
  const core::FloatTensor2 signal = std::move(audio).reshaped<2>({d0 * d1, samples});
  core::ComplexTensor3 z = dsp::stft(signal, static_cast<int>(length), static_cast<int>(hop), static_cast<int>(n_fft),
                                     dsp::hannWindow(static_cast<int>(n_fft), false), true,
                                     static_cast<int>(dsp::PadMode::Reflect), true, true);
  const std::int64_t bins = z.size(1);
  const std::int64_t frames = z.size(2);
  return std::move(z).reshaped<4>({d0, d1, bins, frames});
}

FloatTensor4 inverseSpectrogram(const ComplexTensor5& spectrogram, std::optional<std::int64_t> hop_length,
                                std::optional<std::int64_t> length, int pad) {
  return inverseSpectrogram(ComplexTensor5(spectrogram), hop_length, length, pad);
}

// Recovers the transform length from the bin count, as n_fft / 2 + 1 bins belong to a real signal:
// 2049 bins give 4096. Dividing by pad + 1 then gives back the window length of the forward
// transform.
FloatTensor4 inverseSpectrogram(ComplexTensor5&& spectrogram, std::optional<std::int64_t> hop_length,
                                std::optional<std::int64_t> length, int pad) {
  const std::int64_t bins = spectrogram.size(3);
  const std::int64_t n_fft = 2 * bins - 2;
  const std::int64_t window = n_fft / (pad + 1);
  const std::int64_t hop = hop_length.value_or(n_fft / 4);
  const std::int64_t d0 = spectrogram.size(0), d1 = spectrogram.size(1), d2 = spectrogram.size(2);
  const std::int64_t frames = spectrogram.size(4);
  const core::ComplexTensor3 rows = std::move(spectrogram).reshaped<3>({d0 * d1 * d2, bins, frames});
  core::FloatTensor2 x = dsp::istft(rows, static_cast<int>(n_fft), static_cast<int>(hop), static_cast<int>(window),
                                    dsp::hannWindow(static_cast<int>(window), false), true, true, true,
                                    static_cast<int>(length.value_or(0)));
  const std::int64_t samples = x.size(1);
  return std::move(x).reshaped<4>({d0, d1, d2, samples});
}

FloatTensor3 padLastAxis(const FloatTensor3& audio, std::int64_t left, std::int64_t right, const std::string& mode,
                         float value) {
  const std::int64_t length = audio.size(2);
  if (mode == "reflect" && length <= std::max(left, right)) {
    // Reflection needs more samples than it mirrors, so a short input first grows with zeros to
    // one sample more than the larger pad, on the right as far as that pad allows. Length 3 with
    // pads 2 and 5: extra is 3, all on the right, giving 6 samples; reflecting 2 and 2 then
    // reaches the requested total of 10.
    const std::int64_t extra = std::max(left, right) - length + 1;
    const std::int64_t extraRight = std::min(extra, right);
    const std::int64_t extraLeft = extra - extraRight;
    const FloatTensor3 lengthened = core::reflectPad(audio, extraLeft, extraRight, "constant", 0.0f);
    return core::reflectPad(lengthened, left - extraLeft, right - extraRight, mode, value);
  }
  return core::reflectPad(audio, left, right, mode, value);
}

ComplexTensor4 alignedSpectrogram(const FloatTensor3& audio, std::int64_t n_fft, std::int64_t hop_length) {
  const std::int64_t length = audio.size(2);
  // With 2500 samples and a hop of 1024, frames is 3 and edge 1536. The right pad is 1536 + 3072 -
  // 2500 = 2108, so the padded length is 6144, a whole six hops.
  const std::int64_t frames = ceilQuotient(length, hop_length);
  const std::int64_t edge = 3 * (hop_length / 2);
  FloatTensor3 padded = padLastAxis(audio, edge, edge + frames * hop_length - length, "reflect", 0.0f);
  const ComplexTensor4 z = computeSpectrogram(std::move(padded), n_fft, hop_length, 0);
  // Starts at frame 2 to skip the frames lying over the left padding, keeps `frames` of them, and
  // leaves out the highest bin, so that n_fft 4096 gives 2048 bins. The aligned inverse relies on
  // exactly this cut.
  return core::sliceTensor(z, {0, 0, 0, 2}, {z.size(0), z.size(1), z.size(2) - 1, frames});
}

namespace {

// Each scale step divides the hop by four: 1024 becomes 256 at scale 1 and 64 at scale 2. The
// lower limit of 1 keeps the hop usable as a divisor.
std::int64_t alignedHop(std::int64_t hop_length, int scale) {
  return std::max<std::int64_t>(hop_length / static_cast<std::int64_t>(std::pow(4.0, static_cast<double>(scale))), 1);
}

// The sources' spectra [B, S, C, F, T] as the aligned inverse reads them, [B x S x C, F + 1, T + 4]:
// one empty bin appended and two empty frames on each side, read where the spectra lie instead of
// being copied into a padded tensor. `values(row, bin)` gives the row's bin as T complex values,
// from a complex tensor or from a real and an imaginary plane.
template <typename Values>
class PaddedSources final : public dsp::SpectrogramReader {
 public:
  PaddedSources(std::int64_t bins, std::int64_t frames, Values values) : bins_(bins), frames_(frames), values_(values) {}
  // Splits the request into leading zeros, source values and trailing zeros. With 3 source frames,
  // a request for padded frames 0 to 6 gives from = 2 and until = 5, so source frames 0 to 2 land
  // at positions 2 to 4. For the appended bin `from` equals count, and the first loop clears
  // everything.
  void read(std::int64_t row, std::int64_t bin, std::int64_t firstFrame, std::int64_t count, Complex* to,
            std::size_t stride) const override {
    // Padded frame t holds source frame t - 2.
    const std::int64_t from = bin < bins_ ? std::clamp<std::int64_t>(2 - firstFrame, 0, count) : count;
    // Clamping to `from` at the low end keeps the three runs in order even when the request lies
    // wholly in the padding.
    const std::int64_t until = bin < bins_ ? std::clamp<std::int64_t>(frames_ + 2 - firstFrame, from, count) : count;
    for (std::int64_t i = 0; i < from; ++i) to[static_cast<std::size_t>(i) * stride] = Complex();
    if (from < until) values_(row, bin, firstFrame + from - 2, until - from, to + static_cast<std::size_t>(from) * stride, stride);
    for (std::int64_t i = until; i < count; ++i) to[static_cast<std::size_t>(i) * stride] = Complex();
  }

 private:
  std::int64_t bins_;
  std::int64_t frames_;
  Values values_;
};

// Mirrors alignedSpectrogram: since the highest bin was dropped, n_fft is twice the bin count, and
// paddedLength repeats the length the forward padding produced. `edge` and `length` select the
// segment within it, so each row comes back with `length` samples, as the reshape requires.
template <typename Values>
FloatTensor4 invertAligned(std::int64_t b, std::int64_t s, std::int64_t c, std::int64_t bins, std::int64_t frames,
                           Values values, std::int64_t length, std::int64_t hl) {
  const std::int64_t n_fft = 2 * bins;
  const std::int64_t edge = 3 * (hl / 2);
  const std::int64_t paddedLength = hl * ceilQuotient(length, hl) + 2 * edge;
  core::FloatTensor2 x = dsp::istft(PaddedSources<Values>(bins, frames, values), {b * s * c, bins + 1, frames + 4},
                              static_cast<int>(n_fft), static_cast<int>(hl), static_cast<int>(n_fft),
                              dsp::hannWindow(static_cast<int>(n_fft), false), true, true, true,
                              static_cast<int>(paddedLength), edge, length);
  return std::move(x).reshaped<4>({b, s, c, length});
}

}  // namespace

FloatTensor4 alignedInverseSpectrogram(const ComplexTensor5& spectrogram, std::int64_t length, int scale,
                                       std::int64_t hop_length) {
  const std::int64_t bins = spectrogram.size(3), frames = spectrogram.size(4);
  const Complex* data = spectrogram.data();
  // Captures a raw pointer, so the spectrogram must outlive the inverse; it does, as invertAligned
  // finishes before returning. `row` runs over batch, source and channel together, in storage
  // order.
  const auto values = [data, bins, frames](std::int64_t row, std::int64_t bin, std::int64_t first, std::int64_t count,
                                           Complex* to, std::size_t stride) {
    const Complex* from = data + (row * bins + bin) * frames + first;
    for (std::int64_t t = 0; t < count; ++t) to[static_cast<std::size_t>(t) * stride] = from[t];
  };
  return invertAligned(spectrogram.size(0), spectrogram.size(1), spectrogram.size(2), bins, frames, values, length,
                       alignedHop(hop_length, scale));
}

FloatTensor4 alignedInverseOfChannelPairs(const FloatTensor5& pairs, std::int64_t length, int scale,
                                          std::int64_t hop_length) {
  // An odd count would leave a real plane without its imaginary partner, and the halved channel
  // count below would shift every later source.
  if (pairs.size(2) % 2 != 0) throw std::runtime_error("Expected even number of channels for real/imag pairs");
  const std::int64_t bins = pairs.size(3), frames = pairs.size(4);
  const std::int64_t plane = bins * frames;
  const float* data = pairs.data();
  const auto values = [data, plane, frames](std::int64_t row, std::int64_t bin, std::int64_t first, std::int64_t count,
                                            Complex* to, std::size_t stride) {
    // Two planes per row: with 2 channels, row 3 is source 1, channel 1, and reads planes 6 and 7.
    const float* real = data + 2 * row * plane + bin * frames + first;
    const float* imaginary = real + plane;
    for (std::int64_t t = 0; t < count; ++t) to[static_cast<std::size_t>(t) * stride] = Complex(real[t], imaginary[t]);
  };
  return invertAligned(pairs.size(0), pairs.size(1), pairs.size(2) / 2, bins, frames, values, length,
                       alignedHop(hop_length, scale));
}

// Channel k goes to planes 2k (real) and 2k + 1 (imaginary), the order the pair readers in this
// file expect.
FloatTensor4 packChannelPairs(const ComplexTensor4& spectrogram) {
  const std::int64_t b = spectrogram.size(0), c = spectrogram.size(1);
  const std::int64_t plane = spectrogram.size(2) * spectrogram.size(3);
  FloatTensor4 pairs({b, 2 * c, spectrogram.size(2), spectrogram.size(3)});
  for (std::int64_t channel = 0; channel < b * c; ++channel) {
    const Complex* from = spectrogram.data() + channel * plane;
    float* real = pairs.data() + 2 * channel * plane;
    float* imaginary = real + plane;
    for (std::int64_t i = 0; i < plane; ++i) {
      real[i] = from[i].real();
      imaginary[i] = from[i].imag();
    }
  }
  return pairs;
}

// With `pairs`, m already holds the sources' spectra and the mixture is not read; otherwise m
// holds one real mask per source and channel, applied to the mixture.
ComplexTensor5 sourceSpectrograms(const ComplexTensor4& mixture, const FloatTensor5& m, bool pairs) {
  const std::int64_t b = m.size(0), s = m.size(1);
  if (pairs) {
    if (m.size(2) % 2 != 0) throw std::runtime_error("Expected even number of channels for real/imag pairs");
    const std::int64_t c = m.size(2) / 2;
    const std::int64_t plane = m.size(3) * m.size(4);
    ComplexTensor5 sources({b, s, c, m.size(3), m.size(4)});
    for (std::int64_t channel = 0; channel < b * s * c; ++channel) {
      const float* real = m.data() + 2 * channel * plane;
      const float* imaginary = real + plane;
      Complex* to = sources.data() + channel * plane;
      for (std::int64_t i = 0; i < plane; ++i) to[i] = Complex(real[i], imaginary[i]);
    }
    return sources;
  }
  const std::int64_t c = mixture.size(1);
  const std::int64_t plane = mixture.size(2) * mixture.size(3);
  // The loops below index raw memory with the mixture's sizes, so a differing mask shape would
  // read out of bounds.
  if (mixture.size(0) != b || m.size(2) != c || m.size(3) != mixture.size(2) || m.size(4) != mixture.size(3)) {
    throw std::runtime_error("Mask and mixture spectrogram shapes differ");
  }
  ComplexTensor5 sources({b, s, c, mixture.size(2), mixture.size(3)});
  for (std::int64_t batch = 0; batch < b; ++batch) {
    for (std::int64_t source = 0; source < s; ++source) {
      for (std::int64_t channel = 0; channel < c; ++channel) {
        // The mixture index has no source term: all sources of a batch mask the same spectrum.
        const Complex* z = mixture.data() + (batch * c + channel) * plane;
        const float* mask = m.data() + ((batch * s + source) * c + channel) * plane;
        Complex* to = sources.data() + ((batch * s + source) * c + channel) * plane;
        // A real factor scales both parts alike, so a positive mask changes the magnitude and
        // keeps the mixture's phase.
        for (std::int64_t i = 0; i < plane; ++i) to[i] = Complex(z[i].real() * mask[i], z[i].imag() * mask[i]);
      }
    }
  }
  return sources;
}

}  // namespace tessaro::demucs
