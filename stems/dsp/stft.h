#pragma once
// Short-time Fourier transforms of multichannel audio and their inverse, with their Hann window and
// edge padding. Every row of a signal is an independent channel. The functions keep no state: each
// call spreads its frames (stft: of all rows; istft: ranges of them within rows, or whole rows when
// there are as many rows as workers) over worker threads of its own, up to the hardware concurrency,
// each with its own FFT plan, joins them and returns a new tensor. How the work is shared out never
// changes a bit of the result.
#include <complex>
#include <cstddef>
#include <cstdint>

#include "stems/core/tensors/tensor.h"

namespace tessaro::dsp {

using core::ComplexTensor3;
using core::FloatTensor1;
using core::FloatTensor2;

// How padSignal fills the columns beyond a row's ends.
enum class PadMode : int {
  Reflect = 0,   // mirrored around the edge sample without repeating it, periodically for long pads
  Constant = 1,  // the fill value
  Edge = 2,      // the first or last sample repeated
};

// w[i] = (1 - cos(2 pi i / D)) / 2 in single precision, D = length (periodic) or length - 1
// (symmetric); length 1 gives [1], 0 or less an empty window.
FloatTensor1 hannWindow(int length, bool periodic);

// [rows, left + L + right]; a negative pad counts as 0, and a mode value outside PadMode pads with
// the fill value. A row of no samples pads with the fill value in every mode.
FloatTensor2 padSignal(const FloatTensor2& signal, int left, int right, PadMode mode, float fill);

// [rows, bins, frames]: bin k of frame t is DFT coefficient k of the windowed frame that starts at
// padded sample t x hop. An empty window means hannWindow(win_length, symmetric); a window shorter
// than n_fft sits in the middle of the frame. Centring pads n_fft / 2 samples on each side in
// pad_mode (a PadMode value); normalising scales by 1 / sqrt(n_fft); one-sided results keep bins 0
// to n_fft / 2. Throws std::runtime_error when the padded signal is shorter than n_fft, and
// std::invalid_argument for a hop below 1, a win_length outside 1 .. n_fft or a window of another
// length than win_length.
ComplexTensor3 stft(const FloatTensor2& signal, int n_fft, int hop_length, int win_length, const FloatTensor1& window,
                    bool center, int pad_mode, bool normalized, bool onesided);

// The inverse: windowed overlap-add of the frames' inverse transforms divided by the summed squared
// window (samples whose sum is 1e-10 or less become 0), scaled by sqrt(n_fft) when normalised,
// centring removed, then cut or zero-extended to `length` when it is positive. A win_length below 1
// means n_fft. Throws std::runtime_error when the bin count does not fit n_fft, and
// std::invalid_argument as stft does.
FloatTensor2 istft(const ComplexTensor3& spectrogram, int n_fft, int hop_length, int win_length,
                   const FloatTensor1& window, bool center, bool normalized, bool onesided, int length);

// A spectrogram that istft reads where it lies, without it being one complex tensor [rows, bins,
// frames] first (a network's output, or zero padding around one). `read` may run on several threads
// at once.
class SpectrogramReader {
 public:
  virtual ~SpectrogramReader() = default;
  // Bin `bin` of frames firstFrame .. firstFrame + count - 1 of row `row`, the i-th to to[i x stride].
  virtual void read(std::int64_t row, std::int64_t bin, std::int64_t firstFrame, std::int64_t count,
                    std::complex<float>* to, std::size_t stride) const = 0;
};

struct SpectrogramSizes {
  std::int64_t rows;
  std::int64_t bins;
  std::int64_t frames;
};

// istft of the spectrogram `reader` gives, with the same results to the bit, keeping only the
// samples first .. first + count - 1 of each row as the length rule leaves it (a negative count:
// all from `first`); samples past the row's end are 0. [rows, count].
FloatTensor2 istft(const SpectrogramReader& reader, const SpectrogramSizes& sizes, int n_fft, int hop_length,
                   int win_length, const FloatTensor1& window, bool center, bool normalized, bool onesided, int length,
                   std::int64_t first, std::int64_t count);

}  // namespace tessaro::dsp
