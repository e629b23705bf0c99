#pragma once
// The log-mel spectrogram of a 44100 Hz buffer that the beat grid and vocals modules share through
// the buffer's derived cache: the mono mix (zero-padded to 88200 samples when shorter), STFT with FFT
// 2048, hop 441 (100 frames per second), periodic Hann, centred with reflection; magnitudes through
// 128 triangular filters of peak 1 on the HTK mel scale from 30 to 11000 Hz; each value v stored as
// log(1 + 1000 v). Frame-major rows of 128 floats.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tessaro::inference::audio {
class AudioBuffer;
}

namespace tessaro::inference::beatgrid {

inline constexpr const char* kLogMelKey = "beatgrid.logmel";
inline constexpr int kMelBands = 128;
inline constexpr int kLogMelFftSize = 2048;
inline constexpr int kLogMelHop = 441;
inline constexpr std::size_t kLogMelMinimumSamples = 88200;

struct LogMelData {
  int frames = 0;
  std::vector<float> values;  // frames x 128

  const float* frame(int index) const { return values.data() + static_cast<std::size_t>(index) * kMelBands; }
};

// 128 filters over the 1025 bins of a 2048-point FFT at sampleRate: filters x bins, row-major.
std::vector<float> melFilterbank(int sampleRate);

// The features of a mono signal at 44100 Hz (through FFT backend fftBackend).
LogMelData computeLogMel(std::span<const float> mono, std::int32_t fftBackend);

// The buffer's shared features under "beatgrid.logmel"; second: whether this call computed them.
std::pair<std::shared_ptr<const LogMelData>, bool> sharedLogMel(const audio::AudioBuffer& buffer);

}  // namespace tessaro::inference::beatgrid
