/*
 * Turns pushed audio into three strengths per hop. Channels are summed into a queue, schedule
 * takes overlapping frames from it in pairs, analysePair transforms both with one complex FFT, and
 * frameSpectrum reduces each to a weighted, scaled spectrum. featureStep keeps the latest spectra
 * and computes a frame from the middle of a 13-spectrum window, so results lag six spectra behind
 * the input. finish pushes that remainder out, smooths the melody track and marks the data
 * complete; later pushes are ignored.
 */
#include "analysis/vesk/waveform/waveform_analyzer_fast.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/vesk/a_weighting.h"
#include "analysis/vesk/energy/complex_fft.h"

namespace Vesk::flow {
namespace {

// Room for the queue is set aside up front; a longer push still grows it.
constexpr std::size_t kQueueReserve = 131072;
constexpr std::size_t kCompactAfter = 32768;
constexpr double kSumLimit = 2147483648.0;  // 2^31
// The square root of 2^-24 and the fourth root of 2^-48 are both 2^-12, so the final roots in
// featureStep bring the tracks to a common scale.
constexpr float kTwoPowMinus24 = 5.9604645e-8f;
constexpr float kTwoPowMinus48 = 3.5527137e-15f;
// Both limits are applied before a push, so the histories reach 13 spectra and 3 smoothed spectra,
// the sizes of the slot arrays in featureStep.
constexpr std::size_t kHistoryKept = 12;
constexpr std::size_t kSmoothedKept = 2;

// Weighted geometric mean over 11 neighbouring bins (weights 1,1,2,2,3,3,3,2,2,1,1 over 21), from
// the bins' logarithms; bins past the edges are left out of the product, the root stays 1/21.
void geometricSmoothing(const std::vector<float>& x, const std::vector<float>& logs, std::vector<float>& out) {
  static constexpr float kWeights[11] = {1, 1, 2, 2, 3, 3, 3, 2, 2, 1, 1};
  const int n = static_cast<int>(x.size());
  out.assign(x.begin(), x.end());
  if (n < 10) return;
  for (int j = 0; j < n; ++j) {
    float sum = 0.0f;
    for (int d = -5; d <= 5; ++d) {
      const int k = j + d;
      if (k >= 0 && k < n) sum += kWeights[d + 5] * logs[static_cast<std::size_t>(k)];
    }
    out[static_cast<std::size_t>(j)] = std::exp(sum / 21.0f);
  }
}

// Written as v > 0 so that a NaN also becomes 0.
float nonNegative(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace

WaveformAnalyzerFast::WaveformAnalyzerFast(int sampleRate) : sampleRate_(static_cast<double>(sampleRate)) {
  int size = 4096;
  long long rate = sampleRate;
  // The size limits also end the loops for extreme rates: a rate of 0 stops at size 64.
  while (rate < 30000 && size > 64) {
    size /= 2;
    rate *= 2;
  }
  while (rate > 60000 && size < 16384) {
    size *= 2;
    rate /= 2;
  }
  fftSize_ = size;
  hop_ = size / 4;

  aWeighting_.resize(static_cast<std::size_t>(size));
  for (int k = 0; k < size; ++k) {
    aWeighting_[static_cast<std::size_t>(k)] = static_cast<float>(aWeighting(k * sampleRate_ / size));
  }
  const double binWidth = sampleRate_ / size;
  // A rate of 0 or less gives no usable bin width, so the fixed cap stands in for the 16 kHz
  // limit.
  const double limit = binWidth > 0.0 ? std::floor(16000.0 / binWidth + 0.5) : 767.0;
  // The last term keeps the bin count within half the FFT size, so the two spectra stored half a
  // size apart in separated_ cannot overlap. At 44100 Hz the cap of 767 applies and 768 bins
  // remain, up to about 8.3 kHz.
  usefulBins_ = static_cast<int>(std::min({limit, 767.0, static_cast<double>(size / 2 - 1)})) + 1;

  packed_.assign(static_cast<std::size_t>(size), {0.0f, 0.0f});
  fft_ = std::make_unique<ComplexFft>(size);
  // Bin 0 of both halves keeps this zero, since analysePair writes from bin 1 on. The constant
  // part of the signal therefore does not leak into bin 1 through the window.
  separated_.assign(static_cast<std::size_t>(size), {0.0f, 0.0f});
  queue_.reserve(kQueueReserve);

  data_ = WaveformData::create();
  data_->sampleRate = sampleRate_;
  data_->hopSize = hop_;
  data_->formatVersion = dataFormatVersion();
  data_->track3Enabled = track3Switch_;
}

WaveformAnalyzerFast::~WaveformAnalyzerFast() = default;

void WaveformAnalyzerFast::pushSamples(const std::int16_t* samples, int channels, int frames) {
  if (finished_ || channels <= 0 || frames <= 0 || samples == nullptr) return;
  const std::size_t start = queue_.size();
  queue_.resize(start + static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(f) * channels + c];
    queue_[start + static_cast<std::size_t>(f)] = static_cast<float>(sum);
  }
  totalFrames_ += static_cast<std::uint64_t>(frames);
  // The queue holds raw integer sums here; frameSpectrum applies this factor later, so 16-bit and
  // float input end at the same level.
  sampleScale_ = 1.0 / 32768.0;
  schedule();
}

void WaveformAnalyzerFast::pushSamples(const float* samples, int channels, int frames) {
  if (finished_ || channels <= 0 || frames <= 0 || samples == nullptr) return;
  const std::size_t start = queue_.size();
  queue_.resize(start + static_cast<std::size_t>(frames));
  float* out = queue_.data() + start;
  if (channels == 2) {
    double blockSum = 0.0;
    for (int f = 0; f < frames; ++f) {
      out[f] = samples[2 * static_cast<std::size_t>(f)] + samples[2 * static_cast<std::size_t>(f) + 1];
      // The sum is a cheap test for the whole block: a NaN in one frame carries through to the
      // end.
      blockSum += out[f];
    }
    // One bad sample silences its block rather than the whole analysis.
    if (std::isnan(blockSum) || std::fabs(blockSum) > kSumLimit) std::fill(out, out + frames, 0.0f);
  } else {
    for (int f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(f) * channels + c];
      if (std::isnan(sum)) sum = 0.0f;
      // The clamp limits infinities and huge values, which would otherwise spread through the
      // transform.
      out[f] = static_cast<float>(std::clamp(static_cast<double>(sum), -kSumLimit, kSumLimit));
    }
  }
  totalFrames_ += static_cast<std::uint64_t>(frames);
  sampleScale_ = 1.0;
  schedule();
}

void WaveformAnalyzerFast::schedule() {
  const auto need = static_cast<std::size_t>(fftSize_ + hop_);
  // The unsigned difference cannot wrap: a step of two hops is shorter than the six hops required,
  // so readPosition_ stays within the queue. At 44100 Hz a pair needs 5120 samples and advances
  // 2048.
  while (queue_.size() - readPosition_ >= need) {
    analysePair(readPosition_);
    readPosition_ += 2 * static_cast<std::size_t>(hop_);
  }
  if (readPosition_ > kCompactAfter) {
    // Rounding down to a multiple of 16 leaves up to 15 consumed samples in front, and
    // readPosition_ keeps pointing at the same sample. Waiting for more than 32768 consumed
    // samples avoids moving the queue on every push.
    const std::size_t drop = readPosition_ & ~static_cast<std::size_t>(15);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(drop));
    readPosition_ -= drop;
  }
}

void WaveformAnalyzerFast::analysePair(std::size_t position) {
  const int n = fftSize_;
  const float* first = queue_.data() + position;
  const float* second = first + hop_;
  for (int i = 0; i < n; ++i) packed_[static_cast<std::size_t>(i)] = {first[i], second[i]};
  fft_->forward(packed_.data());
  // Z = X1 + i X2 of two real frames: 2 X1[k] = Z[k] + conj(Z[N - k]); Z[k] - conj(Z[N - k]) is
  // 2 X2[k] times i, the same magnitudes.
  const std::size_t half = static_cast<std::size_t>(n / 2);
  for (int k = 1; k < usefulBins_; ++k) {
    const auto z = packed_[static_cast<std::size_t>(k)];
    const auto mirror = std::conj(packed_[static_cast<std::size_t>(n - k)]);
    separated_[static_cast<std::size_t>(k)] = {z.real() + mirror.real(), z.imag() + mirror.imag()};
    separated_[half + static_cast<std::size_t>(k)] = {z.real() - mirror.real(), z.imag() - mirror.imag()};
  }
  // The earlier frame has to go first, because featureStep takes the order of calls as the order
  // in time. The factor i on the second spectrum is common to all its bins and so does not alter
  // the windowed magnitudes.
  frameSpectrum(separated_.data());
  frameSpectrum(separated_.data() + half);
}

void WaveformAnalyzerFast::frameSpectrum(const std::complex<float>* x) {
  // Two bins fewer than available keep the neighbour x[k + 1] inside the separated spectrum.
  const int length = usefulBins_ - 2;
  if (length < 1) return;
  reduced_.assign(static_cast<std::size_t>(length), 0.0f);
  // The periodic Hann window applied in the frequency domain: [-1/2, 1, -1/2] on the doubled bins.
  for (int k = 1; k < length; ++k) {
    // Both parts are eight times the Hann-weighted bin: four from the weights used here and two
    // from the doubled input.
    const float re = 2.0f * x[k].real() - x[k - 1].real() - x[k + 1].real();
    const float im = 2.0f * x[k].imag() - x[k - 1].imag() - x[k + 1].imag();
    reduced_[static_cast<std::size_t>(k)] = std::sqrt(re * re + im * im) * aWeighting_[static_cast<std::size_t>(k)];
  }
  // Above bin 80 neighbouring bins merge pairwise by their geometric mean, doubling the width every
  // 40 values.
  for (std::size_t i = 80; i < reduced_.size(); i += 40) {
    const std::size_t pairs = (reduced_.size() - i) / 2;
    for (std::size_t m = 0; m < pairs; ++m) {
      reduced_[i + m] = std::sqrt(reduced_[i + 2 * m] * reduced_[i + 2 * m + 1]);
    }
    reduced_.resize(i + pairs);
  }
  const auto scale = static_cast<float>(1.5 * 32768.0 * sampleScale_);
  for (auto& v : reduced_) v *= scale;
  featureStep(reduced_);
}

// Spectra must arrive in time order and with equal length, since older ones are read up to the
// length of the newest. The first six calls write no frame.
void WaveformAnalyzerFast::featureStep(const Spectrum& spectrum) {
  while (history_.size() > kHistoryKept) {
    history_.pop_front();
    logHistory_.pop_front();
  }
  history_.push_back(spectrum);
  // Geometric means as sums of logarithms: log 0 is minus infinity and gives back 0.
  logHistory_.emplace_back(spectrum.size());
  for (std::size_t j = 0; j < spectrum.size(); ++j) logHistory_.back()[j] = std::log(spectrum[j]);
  const std::size_t count = history_.size();
  if (count >= 6) {
    while (smoothedHistory_.size() > kSmoothedKept) smoothedHistory_.pop_front();
    smoothedHistory_.emplace_back();
    // history_[count - 6] is the spectrum just after the window's centre. Smoothing it now
    // provides the next neighbour, while the two results before it serve as centre and previous.
    geometricSmoothing(history_[count - 6], logHistory_[count - 6], smoothedHistory_.back());
  }
  if (count < 7) return;

  const std::size_t n = spectrum.size();
  if (zero_.size() < n) zero_.resize(n, 0.0f);
  if (zeroLog_.size() < n) zeroLog_.resize(n, -std::numeric_limits<float>::infinity());
  const float* slot[13];
  const float* logSlot[13];
  // Missing past spectra read as silence. With 7 spectra, slots 0 to 5 stay empty and the first
  // real spectrum lands in slot 6, the centre.
  for (int k = 0; k < 13; ++k) {
    slot[k] = zero_.data();
    logSlot[k] = zeroLog_.data();
  }
  for (std::size_t i = 0; i < count; ++i) {
    slot[13 - count + i] = history_[i].data();
    logSlot[13 - count + i] = logHistory_[i].data();
  }
  const float* smoothedSlot[3] = {zero_.data(), zero_.data(), zero_.data()};
  const std::size_t smoothedCount = smoothedHistory_.size();
  for (std::size_t i = 0; i < smoothedCount; ++i) smoothedSlot[3 - smoothedCount + i] = smoothedHistory_[i].data();
  const float* previous = smoothedSlot[0];
  const float* centre = smoothedSlot[1];
  const float* next = smoothedSlot[2];

  timeSmoothed_.resize(n);
  geometric_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto s = [&](int k) { return slot[k][j]; };
    // The weights add up to 47 and the factor is 1/47, so this is a weighted mean over eleven
    // spectra; slots 0 and 12 do not enter.
    timeSmoothed_[j] = (2.0f * (s(1) + s(11)) + 3.0f * (s(2) + s(10)) + 4.0f * (s(3) + s(9)) + 5.0f * (s(4) + s(8)) +
                        6.0f * (s(5) + s(7)) + 7.0f * s(6)) *
                       0.021276595f;
    const auto l = [&](int k) { return logSlot[k][j]; };
    // These weights add up to 21. One silent spectrum in slots 1 to 11 makes the result 0, so a
    // melody needs a tone held across the window.
    const float logProduct = l(1) + l(2) + l(10) + l(11) + 2.0f * (l(3) + l(4) + l(8) + l(9)) + 3.0f * (l(5) + l(6) + l(7));
    geometric_[j] = std::exp(logProduct / 21.0f);
  }
  if (smoothed_.size() != n) smoothed_.resize(n, 0.0f);
  if (n >= 10) {
    static constexpr float kKernel[11] = {2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2};
    for (std::size_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (int d = -5; d <= 5; ++d) {
        const auto k = static_cast<std::ptrdiff_t>(j) + d;
        if (k >= 0 && k < static_cast<std::ptrdiff_t>(n)) sum += kKernel[d + 5] * timeSmoothed_[static_cast<std::size_t>(k)];
      }
      // Bins past the edges count as 0 while the divisor stays 47, which lowers the values near
      // both ends.
      smoothed_[j] = sum / 47.0f;
    }
  }
  if (melodyWeight_.size() < n) {
    melodyWeight_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      // The weight is 0 up to index 16, 16 from 32 to 70 and 0 again from 110; indices 24 and 90
      // both get 8.
      const double rise = std::clamp((static_cast<double>(j) - 16.0) / 16.0, 0.0, 1.0);
      const double fall = std::clamp(1.0 - (static_cast<double>(j) - 70.0) / 40.0, 0.0, 1.0);
      melodyWeight_[j] = static_cast<float>(16.0 * rise * fall);
    }
  }

  const auto theta = static_cast<float>(static_cast<float>(settings.beatDetectParam1) * 0.3061);
  float beatsSum = 0.0f;
  float thirdSum = 0.0f;
  for (std::size_t j = 1; j < n; ++j) {
    // The factors add up to 1/4. A steady flat spectrum of value v gives u = 0.25 v against a
    // threshold of about 0.272 v at parameter 0.89 and adds nothing; a sudden rise lifts u above
    // the slower mean.
    const float u = (previous[j] + next[j]) / 16.0f + centre[j] / 8.0f;
    const float threshold = theta * smoothed_[j];
    const float position = static_cast<float>(j);
    beatsSum += nonNegative((u - threshold) * 1200.0f / position);
    if (track3Switch_ != 0) {
      const float excess = nonNegative(u * u * u - threshold * threshold * threshold);
      // The exponents 0.3 and 0.7 add up to 1, so the term grows in proportion to the level, as
      // the beats term does.
      const float term = std::pow(0.2f * std::cbrt(excess), 0.3f) * std::pow(nonNegative(0.035f * smoothed_[j]), 0.7f) * 3960.0f / position;
      thirdSum += nonNegative(term);
    }
  }
  float melodySum = 0.0f;
  if (n > 5) {
    for (std::size_t j = 3; j + 3 <= n; ++j) {
      // A bin counts when its geometric mean over time exceeds the smoothed level by more than
      // 37.745 percent, which favours narrow, lasting peaks over broad noise.
      const float v = nonNegative(0.25f * (geometric_[j - 1] + geometric_[j + 1]) + 0.5f * geometric_[j] - 1.37745f * smoothed_[j]) * melodyWeight_[j];
      melodySum += v * v;
    }
  }
  const float beats = static_cast<float>(std::sqrt(beatsSum * kTwoPowMinus24) * 3.0f) * 0.2f * 6.0f;
  // The sum holds squares, so the fourth root makes melody follow the square root of the level,
  // like the other two: four times the amplitude doubles each strength.
  const float melody = std::sqrt(std::sqrt(melodySum * kTwoPowMinus48)) * 6.0f;
  const float third = track3Switch_ != 0 && n > 1 ? static_cast<float>(std::sqrt(thirdSum * kTwoPowMinus24) * 3.0f) * 0.2f * 6.0f : 0.0f;
  writeFrame(beats, melody, third);
}

// Track 1 supplies the index for all tracks, so they must grow together to keep one index meaning
// one moment.
void WaveformAnalyzerFast::writeFrame(float beats, float melody, float third) {
  const std::int32_t index = data_->tracks[1].size();
  for (auto& track : data_->tracks) track.growTo(index + 1);
  data_->tracks[1].at(index) = {beats, true};
  data_->tracks[2].at(index) = {melody, true};
  data_->tracks[3].at(index) = {third, true};
}

void WaveformAnalyzerFast::finish(double, double) {
  if (finished_) return;
  finished_ = true;
  // Without any spectrum there is no length to use and no frame to bring out, so short input ends
  // with empty tracks.
  if (!history_.empty()) {
    // Six empty spectra carry the last real ones through the centre of the 13-frame window.
    const Spectrum silence(history_.front().size(), 0.0f);
    for (int i = 0; i < 6; ++i) featureStep(silence);
  }
  data_->totalSamples = totalFrames_;

  auto& melodyTrack = data_->tracks[2];
  const std::int32_t frames = melodyTrack.size();
  // Keeping the unsmoothed value allows smoothing in place: 0, 4, 0 becomes 1, 2, 1. Neighbours
  // beyond either end count as 0.
  float before = 0.0f;  // the previous frame's value before smoothing
  for (std::int32_t i = 0; i < frames; ++i) {
    auto& frame = melodyTrack.at(i);
    const float current = frame.value;
    const float after = i + 1 < frames ? melodyTrack.at(i + 1).value : 0.0f;
    frame.value = 0.5f * current + 0.25f * (before + after);
    before = current;
  }
  // Stored last, after the totals and the smoothed melody are in place, so the flag is not raised
  // over unfinished data.
  data_->complete.store(1);
}

}  // namespace Vesk::flow
