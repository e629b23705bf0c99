#pragma once
// The Demucs model's spectrogram wrappers around the stem engine's transforms: the spectrogram of a
// segment aligned to the hop and its inverse, the padding guard for signals too short to mirror, and
// the conversion between complex spectrograms and the real/imaginary channel pairs the network reads
// and writes (channel 2c real, 2c + 1 imaginary parts of channel c). No state; the transforms start
// and join worker threads of their own.
#include <cstdint>
#include <optional>
#include <string>

#include "stems/core/tensors/tensor.h"

namespace tessaro::demucs {

using core::ComplexTensor4;
using core::ComplexTensor5;
using core::FloatTensor3;
using core::FloatTensor4;
using core::FloatTensor5;

// [d0, d1, n' / 2 + 1, frames] of audio [d0, d1, L]: centred, mirrored, normalised transforms of
// length n' = n_fft x (pad + 1) with a symmetric Hann window of n_fft values; the hop defaults to
// n_fft / 4.
ComplexTensor4 computeSpectrogram(const FloatTensor3& audio, std::int64_t n_fft, std::optional<std::int64_t> hop_length,
                                  int pad);
// The same, transforming the audio's own block without copying it.
ComplexTensor4 computeSpectrogram(FloatTensor3&& audio, std::int64_t n_fft, std::optional<std::int64_t> hop_length,
                                  int pad);

// [d0, d1, d2, samples] of spectrograms [d0, d1, d2, F, T]: the inverse with n_fft = 2F - 2 and a
// symmetric Hann window of n_fft / (pad + 1) values, cut or zero-extended to `length` when given.
FloatTensor4 inverseSpectrogram(const ComplexTensor5& spectrogram, std::optional<std::int64_t> hop_length,
                                std::optional<std::int64_t> length, int pad);
// The same, inverting the spectrogram's own block without copying it.
FloatTensor4 inverseSpectrogram(ComplexTensor5&& spectrogram, std::optional<std::int64_t> hop_length,
                                std::optional<std::int64_t> length, int pad);

// reflectPad that also mirrors signals no longer than the larger pad: such a signal is first
// lengthened with zeros so that the mirror is shorter than it. [d0, d1, left + L + right].
FloatTensor3 padLastAxis(const FloatTensor3& audio, std::int64_t left, std::int64_t right, const std::string& mode,
                         float value);

// [B, C, n_fft / 2, ceil(L / hop)]: the spectrogram of audio [B, C, L] with one frame per hop of the
// signal, the last bin dropped.
ComplexTensor4 alignedSpectrogram(const FloatTensor3& audio, std::int64_t n_fft, std::int64_t hop_length);

// [B, S, C, length]: the inverse of source spectrograms [B, S, C, F, T] made by alignedSpectrogram,
// with the hop divided by 4^scale. The spectra are read where they lie: the empty bin and frames of
// the padding around them are never made.
FloatTensor4 alignedInverseSpectrogram(const ComplexTensor5& spectrogram, std::int64_t length, int scale,
                                       std::int64_t hop_length);

// alignedInverseSpectrogram of the sources whose spectra a network gave as channel pairs
// [B, S, 2C, F, T]: the same samples as sourceSpectrograms followed by alignedInverseSpectrogram,
// without the intermediate complex tensor.
FloatTensor4 alignedInverseOfChannelPairs(const FloatTensor5& pairs, std::int64_t length, int scale,
                                          std::int64_t hop_length);

// [B, 2C, F, T]: the real and imaginary parts of each channel as two channels.
FloatTensor4 packChannelPairs(const ComplexTensor4& spectrogram);

// [B, S, C, F, T] from a network output of rank 5. With pairs, m is [B, S, 2C, F, T] in channel
// pairs (its third size must be even, else std::runtime_error "Expected even number of channels for
// real/imag pairs") and the mixture is not read; without, m is a real mask [B, S, C, F, T] applied to
// the mixture [B, C, F, T].
ComplexTensor5 sourceSpectrograms(const ComplexTensor4& mixture, const FloatTensor5& m, bool pairs);

}  // namespace tessaro::demucs
