/*
 * Sums PCM channels to mono, cuts the stream into half-overlapping frames and turns each spectrum
 * into strengths per semitone key. Each frame takes two paths: the live path yields key values at
 * once for a fixed 440 Hz tuning, while the tuning path feeds the pitch tracker and stores its
 * peaks. finish() analyses the leftover samples, completes the track and recomputes the stored
 * peaks with each frame's tuning deviation. All input must therefore be in before trackResult() or
 * rangeResult(), which call finish() themselves. The untuned range query, the image and the
 * duration read whatever live frames exist so far.
 */
#include "analysis/vesk/key/key_feature_extractor.h"

#include <algorithm>
#include <cmath>

#include "analysis/vesk/a_weighting.h"
#include "analysis/vesk/energy/complex_fft.h"
#include "analysis/vesk/hann_window.h"

namespace {

// Peak model: the offset of a peak from its bin and the magnitude lost to it, from the ratio of
// its neighbours.
constexpr float kA1 = 0.41f;
constexpr float kA3 = -0.85f;
constexpr float kC1 = 1.07f;
constexpr float kC3 = -0.68f;
constexpr double kLimit = 2147483648.0;
// The read position advances 4096 per pair at 44100 Hz, so the buffer is trimmed after the ninth
// pair, at 36864, not at 32768.
constexpr std::size_t kPairCompaction = 32769;
constexpr std::size_t kFrameCompaction = 16385;
constexpr int kSliceFrames = 16384;

// Key 0 is 27.5 Hz and key 48 is 440 Hz; fractional keys give the pitches in between.
double keyFrequency(double key) { return 440.0 * std::pow(2.0, key / 12.0 - 4.0); }

float median3(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

KeyFeatureExtractor::KeyFeatureExtractor(int sampleRate, bool measureLoudness)
    : sampleRate_(sampleRate), measureLoudness_(measureLoudness), tracker_(16) {
  // Frame size follows the rate so that a frame lasts roughly as long at any rate: 22050 Hz gives
  // 2048, 44100 Hz 4096 and 96000 Hz 8192. The bound on n also ends the loop for a rate of 0.
  int n = 4096;
  double rate = sampleRate_;
  while (rate < 30000.0 && n > 64) {
    rate *= 2.0;
    n /= 2;
  }
  while (rate > 60000.0 && n < 16384) {
    rate /= 2.0;
    n *= 2;
  }
  frameSize_ = n;
  hop_ = n / 2;
  const double binWidth = sampleRate_ / n;
  binWidth_ = static_cast<float>(binWidth);
  // Peaks are sought up to about 5.5 kHz: at 44100 Hz a bin is 10.77 Hz wide, which gives bin 512.
  // The limit stays below n / 2 because peak detection reads spectrum bins up to and including it.
  bandLimit_ = binWidth > 0.0 ? std::max(0, std::min({n / 2 - 1, static_cast<int>(std::lround(5512.5 / binWidth)), 1023})) : 0;

  aWeightBin_.resize(n);
  for (int i = 0; i < n; ++i) aWeightBin_[i] = aWeighting(i * sampleRate_ / n);
  // A quarter-tone grid: entry 2k is key k and entry 2k + 1 lies half a semitone above it.
  aWeightQuarter_.resize(180);
  for (int i = 0; i < 180; ++i) aWeightQuarter_[i] = aWeighting(440.0 * std::exp2(static_cast<float>(i) / 24.0f - 4.0f));

  // The live tables hold one key more than the tuned ones, because keyVector weighs the slot above
  // the top key on the live path. Live weights come from the nearest bin, tuned ones from the
  // quarter-tone grid.
  liveKeyWeight_.resize(kKeys + 1);
  liveHalfWeight_.resize(kKeys + 1);
  tunedKeyWeight_.resize(kKeys);
  tunedHalfWeight_.resize(kKeys);
  keyBins_.resize(kKeys);
  for (int k = 0; k <= kKeys; ++k) {
    // Clamped to the table, since at low sample rates the upper keys lie beyond the last bin.
    auto binOf = [&](double hz) { return binWidth > 0.0 ? std::min(n - 1, static_cast<int>(hz / binWidth + 0.5)) : 0; };
    liveKeyWeight_[k] = std::pow(aWeightBin_[binOf(keyFrequency(k))], 3.003003);
    liveHalfWeight_[k] = std::pow(aWeightBin_[binOf(keyFrequency(k + 0.5))], 3.003003);
    if (k == kKeys) break;
    tunedKeyWeight_[k] = std::pow(aWeightQuarter_[2 * k], 3.003003);
    tunedHalfWeight_[k] = std::pow(aWeightQuarter_[2 * k + 1], 3.003003);
    keyBins_[k] = keyFrequency(k) / binWidth;
  }

  // Critical-band width of each bin, narrowed above 440 Hz.
  static constexpr double kEdges[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480, 1720,
                                        2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};
  bandWidth_.assign(n, 0.0);
  for (int j = 0; j < 24 && binWidth > 0.0; ++j) {
    const int lo = std::max(0, static_cast<int>(kEdges[j] / binWidth + 0.5));
    // The last band runs on to the end of the table, so bins above 15500 Hz still get a width.
    const int hi = j == 23 ? n : std::min(n, static_cast<int>(kEdges[j + 1] / binWidth + 0.5));
    double width = (kEdges[j + 1] - kEdges[j]) / binWidth;
    // At 44100 Hz the band from 510 to 630 Hz is 11.15 bins wide and is stored as 7.96.
    if (kEdges[j] > 440.0) width /= 1.4;
    for (int i = lo; i < hi; ++i) bandWidth_[i] = width;
  }

  input_.reserve(131072);
  fft_ = std::make_unique<Vesk::ComplexFft>(n);
  work_.resize(n);
  spectrumA_.resize(n / 2 + 1);
  spectrumB_.resize(n / 2 + 1);
  magnitude_.resize(bandLimit_ + 1);
  offset_.resize(bandLimit_ + 1);
  recorded_.reserve(1024);
  liveSum_.assign(kKeys, 0.0);
  tunedSum_.assign(kKeys, 0.0);
}

KeyFeatureExtractor::~KeyFeatureExtractor() = default;

// Samples stay in integer scale in the buffer; inputScale_ is applied later, in the loudness sum.
// It is replaced with each block and also applies to samples still waiting, so a track should keep
// one format and one channel count.
void KeyFeatureExtractor::processInt16(const std::int16_t* samples, int channels, int frames) {
  if (channels <= 0 || frames <= 0 || samples == nullptr || !(sampleRate_ > 0.0)) return;
  inputScale_ = 1.0 / (channels * 32768.0);
  totalFrames_ += frames;
  // In slices, so that a whole track given in one block is analysed as it is appended.
  for (int start = 0; start < frames; start += kSliceFrames) {
    const int end = std::min(frames, start + kSliceFrames);
    for (int f = start; f < end; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(f) * channels + c];
      input_.push_back(sum);
    }
    analysePairs();
  }
}

void KeyFeatureExtractor::processFloat(const float* samples, int channels, int frames) {
  // Without a sample rate no frequency is known: nothing is analysed.
  if (channels <= 0 || frames <= 0 || samples == nullptr || !(sampleRate_ > 0.0)) return;
  inputScale_ = 1.0 / channels;
  totalFrames_ += frames;
  auto frameSum = [&](int f) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(f) * channels + c];
    return sum;
  };
  // Stereo blocks are checked whole: one bad value silences the block.
  bool silence = false;
  if (channels == 2) {
    // A NaN or an infinity in any frame carries through to the total, so one test after the loop
    // finds it. The limit applies to the sum over the block, so what gets silenced depends on how
    // the caller divides the stream.
    double total = 0.0;
    for (int f = 0; f < frames; ++f) total += frameSum(f);
    silence = std::isnan(total) || total < -kLimit || total > kLimit;
  }
  for (int start = 0; start < frames; start += kSliceFrames) {
    const int end = std::min(frames, start + kSliceFrames);
    for (int f = start; f < end; ++f) {
      float sum = silence ? 0.0f : frameSum(f);
      if (channels != 2) {
        // NaN has to be replaced first: std::clamp would pass it through unchanged.
        if (std::isnan(sum)) sum = 0.0f;
        sum = static_cast<float>(std::clamp<double>(sum, -kLimit, kLimit));
      }
      input_.push_back(sum);
    }
    analysePairs();
  }
}

// Erasing moves the unread tail to the front, so it waits until a large part has been consumed.
// Hops are powers of two of at least 32, so rounding down to 16 drops everything read. Pointers
// into input_ are invalid afterwards; the callers fetch theirs anew on each turn.
void KeyFeatureExtractor::compact(std::size_t threshold) {
  if (readPosition_ < threshold) return;
  const std::size_t drop = readPosition_ & ~static_cast<std::size_t>(15);
  input_.erase(input_.begin(), input_.begin() + drop);
  readPosition_ -= drop;
}

void KeyFeatureExtractor::analysePairs() {
  const std::size_t n = frameSize_;
  const std::size_t half = n / 2;
  // A pair needs one frame plus one hop, 6144 samples at 44100 Hz, and then advances two hops, so
  // the next pair's first frame still overlaps this pair's second.
  while (input_.size() - readPosition_ >= static_cast<std::size_t>(hop_) + n) {
    // Two real frames in one complex transform: frame A as the real part, frame B (a hop later)
    // as the imaginary part.
    const float* a = input_.data() + readPosition_;
    const float* b = a + hop_;
    for (std::size_t i = 0; i < n; ++i) work_[i] = {a[i], b[i]};
    fft_->forward(work_.data());
    // The input is real, so the two spectra separate by symmetry: z + mirror is 2A and z - mirror
    // is 2iB. B is stored as -2iB; the constant phase does no harm, because peak detection uses
    // magnitudes and ratios of neighbouring bins. Bin 0 is its own mirror and is written out here
    // in the same scale.
    spectrumA_[0] = {2.0f * work_[0].real(), 0.0f};
    spectrumB_[0] = {0.0f, -2.0f * work_[0].imag()};
    for (std::size_t k = 1; k < half; ++k) {
      const std::complex<float> z = work_[k];
      const std::complex<float> mirror = std::conj(work_[n - k]);
      spectrumA_[k] = z + mirror;
      spectrumB_[k] = -(z - mirror);
    }
    // Frames must go in by time: peak matching compares each with its neighbours, and the stored
    // results are indexed by frame.
    analyseFrame(spectrumA_.data());
    analyseFrame(spectrumB_.data());
    readPosition_ += 2 * hop_;
    compact(kPairCompaction);
  }
}

// Fewer than hop + n samples are left after the pairs, so at most one frame fits here. Samples
// past it that do not fill a frame are not analysed.
void KeyFeatureExtractor::analyseRemainingFrames() {
  const std::size_t n = frameSize_;
  while (input_.size() - readPosition_ >= n) {
    const float* a = input_.data() + readPosition_;
    for (std::size_t i = 0; i < n; ++i) work_[i] = {a[i], 0.0f};
    fft_->forward(work_.data());
    analyseFrame(work_.data());
    readPosition_ += hop_;
    compact(kFrameCompaction);
  }
}

// The inverse of keyFrequency for a position in bins: at 44100 Hz, bin 40.87 is 440 Hz and gives
// 48. The position must be above 0 for the logarithm.
float KeyFeatureExtractor::semitone(float position) const {
  return 12.0f * (std::log2(position * binWidth_ / 440.0f) + 4.0f);
}

// Works in two passes: the first finds local maxima and corrects their position and height, the
// second drops those with a rival close by. Magnitudes are recomputed on each call because the
// first pass overwrites some of them. The tuning path accepts more peaks than the live path. Peaks
// come out in ascending bin order, which matchPeaks relies on.
std::vector<SpectralPeak> KeyFeatureExtractor::detectPeaks(const std::complex<float>* X, bool tuningPath) {
  const int B = bandLimit_;
  float* m = magnitude_.data();
  for (int k = 0; k < B; ++k) m[k] = std::sqrt(std::norm(X[k]));
  const float threshold = tuningPath ? 0.6f : 0.4f;
  // The nonzero root of the cubic, about 1.254. Estimates beyond it are held there, where the
  // model returns 0, so a wild value from a weak neighbour cannot blow up with the third power.
  const float limit = kC3 < 0.0f ? std::sqrt(-kC1 / kC3) : 1e9f;
  auto clampEstimate = [limit](float v) { return std::fabs(v) > limit ? std::copysign(limit, v) : v; };
  auto model = [](float d) { return kC3 * d * d * d + kC1 * d; };
  recorded_.clear();
  for (int f = 1; f < B - 1;) {
    // Of equal neighbouring bins the last one counts as the peak. Both neighbours must be above 0
    // because the estimates below divide by them.
    if (!(m[f - 1] <= m[f] && m[f + 1] < m[f] && m[f - 1] > 0.0f && m[f + 1] > 0.0f)) {
      ++f;
      continue;
    }
    // The real part of a ratio, so overall level and phase cancel. It is 0 for a peak centred on
    // its bin and is mapped to an offset in bins by the cubic model.
    const float delta = 0.45f * ((X[f - 1] - X[f + 1]) / X[f]).real();
    // At 0.7 the model gives an offset of 0.516, just past the midpoint to the next bin.
    if (!tuningPath && std::fabs(static_cast<double>(delta)) >= 0.7) {
      ++f;
      continue;
    }
    const float C = model(delta);
    // Bin 1 has no second bin to its left, so a fixed value replaces the estimate there.
    float L = f == 1 ? (tuningPath ? C + 1.0f : 0.0f) : 0.45f * ((X[f - 2] - X[f]) / X[f - 1]).real();
    float R = 0.45f * ((X[f] - X[f + 2]) / X[f + 1]).real();
    L = clampEstimate(L);
    R = clampEstimate(R);
    // With delta 0.5 the offset is 0.45, beta is 0.714 and the magnitude is raised by a factor of
    // 1.42.
    const float beta = kA3 * delta * delta * delta + 4.0f * kA1 * delta;
    const float g = m[f] / std::exp2(-beta * beta);
    // One agreeing side is enough. The tolerance widens as the neighbour gets weaker against the
    // peak: at half its height it is 1.2 on the tuning path and 0.8 on the live path. The 0.001
    // floor bounds the quotient at 1000.
    const bool fitsLeft = std::fabs(model(L) + 1.0f - C) < g / std::max(0.001f * g, m[f - 1]) * threshold;
    const bool fitsRight = std::fabs(model(R) - 1.0f - C) < g / std::max(0.001f * g, m[f + 1]) * threshold;
    if (fitsLeft || fitsRight) {
      // Written back in place, so the second pass compares corrected heights with each other.
      m[f] = g;
      offset_[f] = C;
      recorded_.push_back(f);
      // The next bin is lower than this one and cannot be a peak, so it is skipped.
      f += 2;
    } else {
      ++f;
    }
  }

  std::vector<SpectralPeak> peaks;
  for (int f : recorded_) {
    // The half-width of the rival search: a band of 7.96 bins gives 2. Bands narrower than 5 bins
    // give less than 1, and their peaks are dropped.
    const int hw = static_cast<int>(bandWidth_[f] * 0.4 - 1.0);
    if (hw < 1) continue;
    bool dominated = false;
    for (int k = std::max(0, f - hw); k < std::min(B, f + hw + 1) && !dominated; ++k) {
      // Two peaks within 4 % of each other and inside each other's range both disappear, not just
      // the weaker.
      dominated = k != f && m[k] > 0.96f * m[f];
    }
    if (dominated) continue;
    const float position = static_cast<float>(f) + offset_[f];
    if (position < 1.0f) continue;
    peaks.push_back({position, m[f]});
  }
  return peaks;
}

// Keeps peaks that also appear in a neighbouring frame. The queue holds three frames and the
// result describes the middle one, so it lags one frame behind the input and is empty for the
// first two calls. An empty previous frame yields nothing, whatever the next one holds; an empty
// next frame leaves the decision to the previous one.
std::vector<SpectralPeak> KeyFeatureExtractor::matchPeaks(PeakQueue& queue, std::vector<SpectralPeak> peaks) const {
  queue.push_back(std::move(peaks));
  if (queue.size() == 4) queue.pop_front();
  std::vector<SpectralPeak> matched;
  if (queue.size() < 3) return matched;
  const std::vector<SpectralPeak>& previous = queue[0];
  const std::vector<SpectralPeak>& middle = queue[1];
  const std::vector<SpectralPeak>& next = queue[2];
  if (previous.empty()) return matched;
  // The nearest peak of a neighbouring frame, walking up while the distance shrinks.
  auto nearest = [](const std::vector<SpectralPeak>& list, float u) {
    // Needs a non-empty list in ascending order; of two equally distant peaks the lower one wins.
    std::size_t i = 0;
    while (i + 1 < list.size() && std::fabs(list[i + 1].position - u) < std::fabs(list[i].position - u)) ++i;
    return list[i];
  };
  for (SpectralPeak peak : middle) {
    const float s = semitone(peak.position);
    const SpectralPeak p = nearest(previous, peak.position);
    const float dP = std::fabs(semitone(p.position) - s);
    bool keep = dP < 4.0f;
    if (!next.empty()) {
      const SpectralPeak n = nearest(next, peak.position);
      const float dN = std::fabs(semitone(n.position) - s);
      keep = std::min(dP, dN) < 4.0f;
      // A peak steady to 0.4 semitones on both sides is smoothed over the three frames: positions
      // 40, 40.2 and 40.1 become 40.11.
      if (dP < 0.4f && dN < 0.4f) {
        peak.position = 0.3f * (p.position + n.position) + 0.4f * peak.position;
        peak.magnitude = 0.3f * (p.magnitude + n.magnitude) + 0.4f * peak.magnitude;
      }
    }
    if (keep) matched.push_back(peak);
  }
  return matched;
}

// Spreads peaks over two interleaved grids, keys and the half steps above them, then keeps a key
// where it stands out from its surroundings. detune is subtracted in semitones, so a sharp
// recording moves back onto the grid.
std::vector<float> KeyFeatureExtractor::keyVector(const std::vector<SpectralPeak>& peaks, float detune, bool tuned) const {
  float keyMax[kKeys + 1] = {};
  float halfMax[kKeys + 1] = {};
  for (const SpectralPeak& peak : peaks) {
    const float s = semitone(peak.position) - detune;
    // The cast truncates towards zero, so positions down to -1.5 also land on key 0; the Hann
    // weight is 0 for those more than 0.4 away from it.
    const int k = static_cast<int>(s + 0.5f);
    if (k < 0) continue;
    const float energy = peak.magnitude * peak.magnitude;
    // The weight falls to 0 at 0.4 semitones from the centre. A peak at 48.2 gives key 48 half its
    // energy and the half step at 48.5 about 0.146 of it. The strongest contribution counts; peaks
    // are not added up.
    if (k <= kKeys) keyMax[k] = std::max(keyMax[k], static_cast<float>(hann((s - k) / 0.8 + 0.5) * energy));
    const float shifted = s - 0.5f;
    const int h = static_cast<int>(shifted + 0.5f);
    if (h >= 0 && h <= kKeys) halfMax[h] = std::max(halfMax[h], static_cast<float>(hann((shifted - h) / 0.8 + 0.5) * energy));
  }
  // Each maximum enters as sqrt((A^3.003003 x max)^0.333): the A-weighting powers are fixed per key.
  const int weighted = tuned ? kKeys : kKeys + 1;
  const double* keyWeight = tuned ? tunedKeyWeight_.data() : liveKeyWeight_.data();
  const double* halfWeight = tuned ? tunedHalfWeight_.data() : liveHalfWeight_.data();
  auto weigh = [](double weight, float v) {
    return v == 0.0f ? 0.0f : static_cast<float>(std::sqrt(std::pow(weight * v, 0.333)) * 6000000.0);
  };
  for (int k = 0; k < weighted; ++k) {
    keyMax[k] = weigh(keyWeight[k], keyMax[k]);
    halfMax[k] = weigh(halfWeight[k], halfMax[k]);
  }
  std::vector<float> v(kKeys, 0.0f);
  // Starts at 2 because the sum reaches back to halfMax[k - 2]; keys 0 and 1 stay 0.
  for (int k = 2; k < kKeys; ++k) {
    float x = keyMax[k];
    // The six grid points within 1.5 semitones on either side. A key of 3 amid a sum of 8 falls
    // below 3.2 and is cleared.
    const float around = halfMax[k - 2] + keyMax[k - 1] + halfMax[k - 1] + halfMax[k] + keyMax[k + 1] + halfMax[k + 1];
    if (x < 0.4f * around) x = 0.0f;
    v[k] = static_cast<float>(x / keyBins_[k]);
  }
  return v;
}

// Appends one entry per frame to the tracker, storedPeaks_ and liveFrames_, even when no peak was
// found, so that the same index means the same frame in each. finish() depends on this.
void KeyFeatureExtractor::analyseFrame(const std::complex<float>* spectrum) {
  std::vector<SpectralPeak> tuning = matchPeaks(tuningQueue_, detectPeaks(spectrum, true));
  tracker_.addFrame(tuning, binWidth_);
  storedPeaks_.push_back(std::move(tuning));

  if (measureLoudness_) {
    double energy = 0.0;
    // Sums A-weighted power over the lower half of the spectrum; computeLoudness averages these
    // values later.
    for (int k = 0; k < frameSize_ / 2; ++k) energy += std::norm(spectrum[k]) * aWeightBin_[k] * aWeightBin_[k];
    const double scale = inputScale_ / (frameSize_ / 2);
    energies_.push_back(energy * scale * scale);
  }

  const std::vector<SpectralPeak> live = matchPeaks(liveQueue_, detectPeaks(spectrum, false));
  std::vector<float> v = keyVector(live, 0.0f, false);
  for (int k = 0; k < kKeys; ++k) liveSum_[k] += v[k];
  liveFrames_.push_back(std::move(v));
  onFrame(liveFrames_.back().data());
}

// Runs once; later calls return at once. The leftover frames must be analysed before the track and
// the loudness are computed, and frames that arrive after this get no tuned counterpart.
void KeyFeatureExtractor::finish() {
  if (finished_) return;
  analyseRemainingFrames();
  tracker_.computeTrack();
  loudness_ = computeLoudness();
  tunedFrames_.reserve(storedPeaks_.size());
  for (std::size_t i = 0; i < storedPeaks_.size(); ++i) {
    // Shift the frame by its deviation from the nearest whole semitone.
    const double d = tracker_.track()[i];
    // Lies between -0.5 and 0.5: a track value of 0.3 stays 0.3, and 0.7 becomes -0.3.
    const double deviation = d - std::floor(d + 0.5);
    std::vector<float> v = keyVector(storedPeaks_[i], static_cast<float>(deviation), true);
    for (int k = 0; k < kKeys; ++k) tunedSum_[k] += v[k];
    tunedFrames_.push_back(std::move(v));
  }
  finished_ = true;
  // The whole-track result comes from the live path, not from the tuned frames.
  trackResult_.keyValues = liveSum_;
  profileFromKeyValues(trackResult_.keyValues, trackResult_.profile);
  trackResult_.tuningHz = 440.0;
}

// Without any frames the sums are 0 and the profile is flat, so this still returns true.
bool KeyFeatureExtractor::trackResult(KeyFeatureResult& result) {
  finish();
  result = trackResult_;
  return !result.profile.empty();
}

bool KeyFeatureExtractor::rangeResult(KeyFeatureResult& result, double startSeconds, double endSeconds, bool tuned) {
  if (!tuned) {
    finish();
    return rangeResultUntuned(result, startSeconds, endSeconds);
  }
  finish();
  return rangeOver(tunedFrames_, result, startSeconds, endSeconds, true);
}

// Does not call finish(), so it can be asked while samples are still coming in.
bool KeyFeatureExtractor::rangeResultUntuned(KeyFeatureResult& result, double startSeconds, double endSeconds) {
  result.tuningHz = 440.0;
  return rangeOver(liveFrames_, result, startSeconds, endSeconds, false);
}

// Averages the frames over a time range, weighting the first and last by the part of them inside
// it. At 44100 Hz, 1 s to 2 s maps to positions 19.53 to 41.07: frame 19 counts 0.47, frames 20 to
// 40 count 1, frame 41 counts 0.07, each divided by the span of 21.53. The vectors are zeroed
// first, so a failed call leaves zeros.
bool KeyFeatureExtractor::rangeOver(const std::vector<std::vector<float>>& frames, KeyFeatureResult& result, double t0,
                                    double t1, bool median) const {
  result.keyValues.assign(kKeys, 0.0);
  result.profile.assign(kKeys, 0.0);
  const double centre = frameSize_ / 2;
  double g = (sampleRate_ * t0 - centre) / hop_ - 1.0;
  double f = (sampleRate_ * t1 - centre) / hop_ - 1.0;
  if (!std::isfinite(g) || !std::isfinite(f)) return false;
  // Ranges shorter than a frame are widened around their middle: 10.2 to 10.6 becomes 9.9 to 10.9.
  // This also keeps the divisor at 1 or more.
  if (f - g < 1.0) {
    g = (f + g) / 2.0 - 0.5;
    f = g + 1.0;
  }
  const double span = f - g;
  const double first = std::floor(g);
  const double last = std::floor(f);
  const auto count = static_cast<double>(frames.size());
  const double begin = std::max(0.0, first);
  const double end = std::min(count, last + 1.0);
  if (first > last || !(begin < end)) return false;
  const auto size = frames.size();
  for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
    const auto at = static_cast<double>(i);
    const double weight = (at == last ? f - last : at == first ? 1.0 - (g - first) : 1.0) / span;
    for (int k = 0; k < kKeys; ++k) {
      if (median) {
        // The median removes spikes lasting a single frame. A missing neighbour counts as 0, so
        // the first and last frames yield the smaller of their own value and the one beside them.
        const float before = i > 0 ? frames[i - 1][k] : 0.0f;
        const float after = i + 1 < size ? frames[i + 1][k] : 0.0f;
        result.keyValues[k] += weight * median3(before, frames[i][k], after);
      } else {
        result.keyValues[k] += weight * frames[i][k];
      }
    }
  }
  profileFromKeyValues(result.keyValues, result.profile);
  return true;
}

// From the start of the first frame to the end of the last: 10 frames at 44100 Hz cover 0.51 s. A
// single frame counts as nothing.
double KeyFeatureExtractor::analysedDuration() const {
  const auto frames = static_cast<double>(liveFrames_.size());
  if (frames <= 1.0) return 0.0;
  return (hop_ * frames + frameSize_ / 2) / sampleRate_;
}

// Raises higher keys by a factor of 1.46 per octave, compresses with the power 0.62 and scales the
// sum to 0.9. Keys 0 to 4 and the top key stay 0 and keys 5 and 6 count half. When everything is
// 0, all keys share the 0.9 equally, including those otherwise left out.
void KeyFeatureExtractor::profileFromKeyValues(const std::vector<double>& keyValues, std::vector<double>& profile) const {
  profile.clear();
  if (keyValues.size() != static_cast<std::size_t>(kKeys)) return;
  profile.resize(kKeys, 0.0);
  double sum = 0.0;
  for (int i = 5; i < kKeys - 1; ++i) {
    double b = std::pow(std::pow(2.0, 0.55 * i / 12.0) * keyValues[i], 0.62);
    if (i == 5 || i == 6) b *= 0.5;
    profile[i] = b;
    sum += b;
  }
  if (sum == 0.0) {
    std::fill(profile.begin(), profile.end(), 1.0);
    sum = kKeys;
  }
  const double scale = sum > 0.0 ? 0.9 / sum : 0.0;
  for (double& b : profile) b *= scale;
}

// Draws the live frames with time to the right and the highest key in the top row. Columns are
// placed back from the end of the range, and those without a frame stay 0.
void KeyFeatureExtractor::keyImage(KeyImage& image, double startSeconds, double endSeconds) const {
  const double centre = frameSize_ / 2;
  auto toInt = [](double v) { return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1e7, 1e7)) : 0; };
  const int width = std::max(1, toInt(((endSeconds - startSeconds) * sampleRate_ - centre) / hop_ - 1.0));
  const int end = toInt((sampleRate_ * endSeconds - centre) / hop_ - 1.0);
  const int start = end - width;
  image.width = width;
  image.height = kKeys;
  // Rows are padded to a multiple of four bytes: a width of 10 gives 12.
  image.stride = (width + 3) / 4 * 4;
  image.bitsPerPixel = 8;
  image.pixels.assign(static_cast<std::size_t>(image.stride) * kKeys, 0);
  const int from = std::max(0, start);
  const int to = std::min(static_cast<int>(liveFrames_.size()), end);
  float largest = 0.0f;
  for (int i = from; i < to; ++i) largest = std::max(largest, *std::max_element(liveFrames_[i].begin(), liveFrames_[i].end()));
  // Leaves the image black and avoids dividing by 0. Otherwise brightness is relative to the
  // strongest value in the range, so two images do not share a scale.
  if (!(largest > 0.0f)) return;
  for (int i = from; i < to; ++i) {
    for (int k = 0; k < kKeys; ++k) {
      image.pixels[static_cast<std::size_t>(87 - k) * image.stride + (i - start)] =
          static_cast<std::uint8_t>(static_cast<int>(liveFrames_[i][k] * 255.0f / largest));
    }
  }
}

// Averages power over blocks of 8 frames, starting every 2 frames; at 44100 Hz a block spans about
// 0.37 s. The first pass ignores blocks at or below -70 dB, the second those 10 dB or more below
// the first result: -23 dB sets the gate at -33. The result is 0 without energies, for pure
// silence and for fewer than 9 frames.
double KeyFeatureExtractor::computeLoudness() const {
  if (energies_.empty()) return 0.0;
  std::vector<double> e = energies_;
  if (e.size() < 8) e.resize(8, 0.0);
  auto gated = [&e](double threshold) {
    if (e.size() < 9) return 0.0;
    double passed = 0.0;
    int passing = 0;
    double largest = 0.0;
    for (std::size_t j = 0; j + 8 < e.size(); j += 2) {
      double sum = 0.0;
      for (std::size_t i = j; i < j + 8; ++i) sum += e[i];
      const double mean = sum / 8.0;
      largest = std::max(largest, mean);
      if (mean > 0.0 && 10.0 * std::log10(mean) > threshold) {
        passed += mean;
        ++passing;
      }
    }
    // When no block passes the gate, the loudest one stands in for the average.
    const double level = passing > 0 ? passed / passing : largest;
    return level > 0.0 ? 10.0 * std::log10(level) : 0.0;
  };
  return gated(std::max(gated(-70.0) - 10.0, -70.0));
}
