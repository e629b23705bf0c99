/*
 * Feeds synthetic sine tones and bad input to KeyFeatureExtractor and checks frames, tuning track,
 * range results, image, profile and loudness against values worked out by hand. The usual path is
 * to generate a tone, pass it in one or more blocks, finish, then query. Finishing has to come
 * before the plain getters such as liveFrames() and loudness(), which return stored fields and do
 * not trigger it; trackResult() does it implicitly. Each test builds its own extractors, because
 * one that is finished cannot start a new track.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "analysis/vesk/key/key_feature_extractor.h"

namespace {

// Default rate of the generated tones. At this rate the frame size is 4096 and the hop 2048, which
// the range test below relies on when it computes a time from a frame index.
constexpr int kRate = 44100;

// Sines at the given keys (0 = A0), each detuned by some semitones.
std::vector<float> tones(const std::vector<int>& keys, double seconds, double detune = 0.0, float amplitude = 0.3f,
                         int rate = kRate) {
  // The sample count is truncated, and the buffer starts at zero so that the tones can be summed
  // into it.
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (int key : keys) {
    // Key 48 with no detuning gives exponent 0 and so 440 Hz; key 0 gives 2 to the power -4, or
    // 27.5 Hz. A detune of 0.3 moves key 48 to about 447.7 Hz.
    const double hz = 440.0 * std::pow(2.0, (key + detune) / 12.0 - 4.0);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Amplitudes add up over the keys: three tones at 0.2 can reach 0.6, so the caller has to
      // leave headroom when the result is converted to integers.
      out[i] += amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    }
  }
  return out;
}

// On a tie the lowest key wins, so an all-zero frame gives 0 and cannot be mistaken for a hit on
// key 48.
int largestKey(const std::vector<float>& v) { return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin()); }

// Works on its own sorted copy, so the caller's order is kept. The list must not be empty; with an
// even count this is the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(KeyFeatureExtractor, FrameSizeFollowsTheRate) {
  struct Case {
    int rate;
    int frameSize;
  };
  // The frame size is a power of two that keeps a frame between about 85 ms (4096 at 48000) and
  // 128 ms (1024 at 8000).
  for (const Case& c : {Case{22050, 2048}, Case{44100, 4096}, Case{48000, 4096}, Case{96000, 8192}, Case{8000, 1024}}) {
    KeyFeatureExtractor extractor(c.rate, false);
    EXPECT_EQ(extractor.frameSize(), c.frameSize) << c.rate;
    EXPECT_EQ(extractor.hopSize(), c.frameSize / 2) << c.rate;
    EXPECT_EQ(extractor.kind(), 94);
  }
}

TEST(KeyFeatureExtractor, SustainedSinePeaksAtItsKey) {
  for (int rate : {22050, 44100, 96000}) {
    KeyFeatureExtractor extractor(rate, false);
    EXPECT_EQ(extractor.analysedDuration(), 0.0);
    const std::vector<float> a4 = tones({48}, 3.0, 0.0, 0.3f, rate);
    extractor.processFloat(a4.data(), 1, static_cast<int>(a4.size()));
    KeyFeatureResult result;
    ASSERT_TRUE(extractor.trackResult(result));
    const auto& frames = extractor.liveFrames();
    // Also guards the fixed indexes 0 and 1 below, and stops the test before it reads frames that
    // do not exist.
    ASSERT_GT(frames.size(), 10u) << rate;
    // Entries 0 and 1 come from no peaks; then every frame of the steady tone peaks at A4.
    EXPECT_EQ(std::accumulate(frames[0].begin(), frames[0].end(), 0.0f), 0.0f);
    EXPECT_EQ(std::accumulate(frames[1].begin(), frames[1].end(), 0.0f), 0.0f);
    // The first two entries are checked above and the last is left out, so only frames inside the
    // tone have to peak at key 48.
    for (std::size_t i = 2; i + 1 < frames.size(); ++i) EXPECT_EQ(largestKey(frames[i]), 48) << rate << " frame " << i;
    EXPECT_EQ(extractor.totalFrames(), static_cast<std::int32_t>(a4.size()));
    const int n = extractor.frameSize();
    // Frames overlap by half, so n frames span n + 1 hops: 10 frames at 44100 Hz cover 11 x 2048
    // samples, about 0.51 s. Before any input the duration is 0, not one hop.
    EXPECT_DOUBLE_EQ(extractor.analysedDuration(),
                     (static_cast<double>(n / 2) * frames.size() + n / 2) / rate);
    ASSERT_EQ(result.keyValues.size(), 88u);
    EXPECT_EQ(std::max_element(result.keyValues.begin(), result.keyValues.end()) - result.keyValues.begin(), 48);
    EXPECT_EQ(result.tuningHz, 440.0);
  }
}

TEST(KeyFeatureExtractor, DetunedSineThroughTheTuningTrack) {
  // +0.3 semitone: the tracker follows the detuning, so the tuned vectors take the tone at its key
  // with weight 1, where the live vectors take it with the Hann weight of 0.3 / 0.8 + 0.5 (0.146).
  KeyFeatureExtractor extractor(kRate, false);
  const std::vector<float> tone = tones({48}, 4.0, 0.3);
  extractor.processFloat(tone.data(), 1, static_cast<int>(tone.size()));
  extractor.finish();
  const std::vector<double>& track = extractor.tuningTracker().track();
  ASSERT_EQ(track.size(), extractor.liveFrames().size());
  // The median keeps a few outlying entries from deciding the result. The tolerance is 3 cents, a
  // tenth of the detuning.
  EXPECT_NEAR(median(track), 0.3, 0.03);
  const auto& live = extractor.liveFrames();
  const auto& tuned = extractor.tunedFrames();
  ASSERT_EQ(tuned.size(), live.size());
  const std::size_t middle = live.size() / 2;
  EXPECT_EQ(largestKey(tuned[middle]), 48);
  // keyMax enters as (A^3 x keyMax)^(0.333 / 2): the weights' ratio 1 / 0.146 shows as ~1.38.
  const double hannRatio = std::pow(1.0 / (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * 0.875)), 0.333 / 2);
  // If the tuned vectors ignored the track, both values would be equal and the ratio 1, far
  // outside the tolerance around 1.38.
  EXPECT_NEAR(tuned[middle][48] / live[middle][48], hannRatio, 0.06);

  // The same tone in tune has a track near 0.
  KeyFeatureExtractor inTune(kRate, false);
  const std::vector<float> a4 = tones({48}, 4.0);
  inTune.processFloat(a4.data(), 1, static_cast<int>(a4.size()));
  inTune.finish();
  EXPECT_NEAR(median(inTune.tuningTracker().track()), 0.0, 0.03);
}

TEST(KeyFeatureExtractor, TriadPitchClassesLeadTheKeyValues) {
  // A minor (A3, C4, E4) over 4 s, as the whole track and as the tuned range of its middle.
  KeyFeatureExtractor extractor(kRate, false);
  const std::vector<float> triad = tones({36, 39, 43}, 4.0, 0.0, 0.2f);
  extractor.processFloat(triad.data(), 1, static_cast<int>(triad.size()));
  KeyFeatureResult whole;
  ASSERT_TRUE(extractor.trackResult(whole));
  KeyFeatureResult middle;
  ASSERT_TRUE(extractor.rangeResult(middle, 1.0, 3.0, true));
  for (const KeyFeatureResult* result : {&whole, &middle}) {
    double classes[12] = {};
    // Folds octaves together, counting from A: keys 36, 39 and 43 land in classes 0, 3 and 7, and
    // an octave partial adds to the class of its fundamental.
    for (int k = 0; k < 88; ++k) classes[k % 12] += result->keyValues[k];
    std::vector<int> order(12);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return classes[a] > classes[b]; });
    std::vector<int> top(order.begin(), order.begin() + 3);
    // Sorting the three winners by class makes the check independent of which of the notes is
    // strongest.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<int>{0, 3, 7}));  // A, C, E counted from A
    EXPECT_NEAR(std::accumulate(result->profile.begin(), result->profile.end(), 0.0), 0.9, 1e-9);
  }
}

TEST(KeyFeatureExtractor, InputForms) {
  // Two tones of amplitude 3000 stay within 6000, well inside the 16-bit range, while rounding to
  // whole numbers stays small against the signal.
  const std::vector<float> tone = tones({40, 47}, 2.0, 0.0, 3000.0f);
  // 16-bit input sums the raw values as the float path does.
  std::vector<std::int16_t> whole(tone.size());
  std::vector<float> rounded(tone.size());
  for (std::size_t i = 0; i < tone.size(); ++i) {
    whole[i] = static_cast<std::int16_t>(std::lround(tone[i]));
    // The float path gets the rounded values, not the original tone, so both inputs are identical
    // and the frames can be compared exactly.
    rounded[i] = whole[i];
  }
  KeyFeatureExtractor fromInt(kRate, false);
  fromInt.processInt16(whole.data(), 1, static_cast<int>(whole.size()));
  // Zero channels or a negative frame count must leave the state untouched; the comparisons of
  // frames and totals below would show any effect.
  fromInt.processInt16(whole.data(), 0, 5);
  fromInt.processInt16(whole.data(), 1, -1);
  KeyFeatureExtractor fromFloat(kRate, false);
  // Blocks of any size give the same frames.
  for (std::size_t start = 0; start < rounded.size(); start += 3001) {
    // 3001 fits neither the frame nor the hop, so frames straddle block borders. The 88200 samples
    // make 29 full blocks and a last one of 1171.
    fromFloat.processFloat(rounded.data() + start, 1, static_cast<int>(std::min<std::size_t>(3001, rounded.size() - start)));
  }
  fromInt.finish();
  fromFloat.finish();
  EXPECT_EQ(fromInt.liveFrames(), fromFloat.liveFrames());
  EXPECT_EQ(fromInt.tunedFrames(), fromFloat.tunedFrames());
  EXPECT_EQ(fromInt.totalFrames(), fromFloat.totalFrames());

  // Stereo: a not-a-number sample silences its whole block; other channel counts zero the frame.
  std::vector<float> stereo(2 * tone.size());
  for (std::size_t i = 0; i < tone.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = tone[i] / 2;
  // Index 1001 is the second channel of frame 500. The whole tone goes in as a single block, so
  // this one sample silences all of it.
  stereo[1001] = std::numeric_limits<float>::quiet_NaN();
  KeyFeatureExtractor silenced(kRate, false);
  silenced.processFloat(stereo.data(), 2, static_cast<int>(tone.size()));
  silenced.finish();
  for (const auto& frame : silenced.liveFrames()) EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 0.0f);
  std::vector<float> mono = tone;
  mono[1001] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> zeroed = tone;
  // In mono only the bad sample is replaced, so the result must equal that of a tone with the same
  // sample set to zero by hand.
  zeroed[1001] = 0.0f;
  KeyFeatureExtractor a(kRate, false);
  a.processFloat(mono.data(), 1, static_cast<int>(mono.size()));
  KeyFeatureExtractor b(kRate, false);
  b.processFloat(zeroed.data(), 1, static_cast<int>(zeroed.size()));
  a.finish();
  b.finish();
  EXPECT_EQ(a.liveFrames(), b.liveFrames());
}

TEST(KeyFeatureExtractor, FinishOnceAndRanges) {
  KeyFeatureExtractor extractor(kRate, false);
  const std::vector<float> tone = tones({48}, 3.0);
  extractor.processFloat(tone.data(), 1, static_cast<int>(tone.size()));
  KeyFeatureResult result;
  ASSERT_TRUE(extractor.trackResult(result));
  const std::size_t frames = extractor.liveFrames().size();
  // Finishing again after the implicit finish must add no frames, which the unchanged sizes below
  // confirm.
  extractor.finish();
  ASSERT_TRUE(extractor.trackResult(result));
  EXPECT_EQ(extractor.liveFrames().size(), frames);
  EXPECT_EQ(extractor.tunedFrames().size(), frames);

  // A range shorter than a frame becomes one frame around its middle: here exactly frame 20.
  const double t = ((20 + 1.5) * 2048 + 2048) / static_cast<double>(kRate);
  // The time is 22.5 hops, or 46080 samples, about 1.045 s. Start and end are equal, so the range
  // is empty until it is widened to one frame.
  ASSERT_TRUE(extractor.rangeResultUntuned(result, t, t));
  for (int k = 0; k < 88; ++k) EXPECT_NEAR(result.keyValues[k], extractor.liveFrames()[20][k], 1e-6) << k;
  ASSERT_TRUE(extractor.rangeResult(result, t, t, false));
  EXPECT_NEAR(result.keyValues[48], extractor.liveFrames()[20][48], 1e-6);
  // Tuned: the median of the frame and its neighbours.
  ASSERT_TRUE(extractor.rangeResult(result, t, t, true));
  const auto& tuned = extractor.tunedFrames();
  std::vector<double> three = {tuned[19][48], tuned[20][48], tuned[21][48]};
  EXPECT_NEAR(result.keyValues[48], median(three), 1e-6);

  // No frame in range: false, both lists 88 zeros.
  for (const auto& [t0, t1] : {std::pair{100.0, 101.0}, std::pair{-50.0, -40.0},
                              std::pair{std::numeric_limits<double>::quiet_NaN(), 1.0}}) {
    // Stale content shows that a failed call overwrites the result; the profile likewise still
    // holds values from the successful call before the loop.
    result.keyValues = {1.0};
    EXPECT_FALSE(extractor.rangeResult(result, t0, t1, true)) << t0;
    EXPECT_EQ(result.keyValues, std::vector<double>(88, 0.0));
    EXPECT_EQ(result.profile, std::vector<double>(88, 0.0));
  }

  // The key image of the whole track: the tone's row is the brightest.
  KeyImage image;
  extractor.keyImage(image, 0.0, 3.0);
  EXPECT_EQ(image.height, 88);
  EXPECT_EQ(image.stride % 4, 0);
  EXPECT_GE(image.stride, image.width);
  EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.stride) * 88);
  const auto brightest = std::max_element(image.pixels.begin(), image.pixels.end()) - image.pixels.begin();
  EXPECT_EQ(image.pixels[brightest], 255);
  // Dividing the index by the stride, not the width, gives the row because rows are padded. The
  // highest key is at the top, so key 48 is in row 39.
  EXPECT_EQ(brightest / image.stride, 87 - 48);
}

TEST(KeyFeatureExtractor, ProfileFromKeyValues) {
  KeyFeatureExtractor extractor(kRate, false);
  std::vector<double> profile;
  extractor.profileFromKeyValues(std::vector<double>(88, 0.0), profile);
  ASSERT_EQ(profile.size(), 88u);
  // With no energy there is nothing to scale, so the 0.9 is spread evenly, about 0.0102 per key.
  for (double v : profile) EXPECT_DOUBLE_EQ(v, 0.9 / 88);

  extractor.profileFromKeyValues(std::vector<double>(88, 2.0), profile);
  ASSERT_EQ(profile.size(), 88u);
  EXPECT_NEAR(std::accumulate(profile.begin(), profile.end(), 0.0), 0.9, 1e-12);
  // The five lowest keys and the top one are cut to zero even though their input equals that of
  // the others.
  for (int k : {0, 1, 2, 3, 4, 87}) EXPECT_EQ(profile[k], 0.0) << k;
  auto raw = [](int i) { return std::pow(std::pow(2.0, 0.55 * i / 12.0) * 2.0, 0.62); };
  // Ratios cancel the scaling to 0.9. Keys 5 and 6 count half: 0.5 x 2^(-2 x 0.55 x 0.62 / 12) is
  // about 0.481 here, and the next ratio is about 0.103.
  EXPECT_NEAR(profile[5] / profile[7], 0.5 * raw(5) / raw(7), 1e-12);
  EXPECT_NEAR(profile[6] / profile[86], 0.5 * raw(6) / raw(86), 1e-12);

  extractor.profileFromKeyValues(std::vector<double>(12, 1.0), profile);
  // A list that is not 88 long empties the profile, which still held 88 values from the call
  // before.
  EXPECT_TRUE(profile.empty());
}

TEST(KeyFeatureExtractor, LoudnessFollowsTheLevel) {
  auto loudnessOf = [](float amplitude) {
    KeyFeatureExtractor extractor(kRate, true);
    const std::vector<float> tone = tones({48}, 3.0, 0.0, amplitude);
    extractor.processFloat(tone.data(), 1, static_cast<int>(tone.size()));
    // loudness() only returns the stored value, so without this call it would still be 0.
    extractor.finish();
    return extractor.loudness();
  };
  const double quiet = loudnessOf(0.1f);
  EXPECT_LT(quiet, 0.0);
  // Doubling the amplitude must add 20 log10(2), about 6.02 dB, whatever the absolute level.
  EXPECT_NEAR(loudnessOf(0.2f) - quiet, 20.0 * std::log10(2.0), 0.01);
  // No sample rate: nothing is analysed, nothing breaks.
  KeyFeatureExtractor noRate(0, true);
  const std::vector<float> some = tones({48}, 1.0);
  noRate.processFloat(some.data(), 1, static_cast<int>(some.size()));
  KeyFeatureResult result;
  // The query still succeeds at rate 0, although the samples are dropped and not even counted.
  EXPECT_TRUE(noRate.trackResult(result));
  EXPECT_EQ(noRate.totalFrames(), 0);
  EXPECT_EQ(noRate.analysedDuration(), 0.0);
  EXPECT_EQ(noRate.loudness(), 0.0);
  KeyFeatureExtractor off(kRate, false);
  const std::vector<float> tone = tones({48}, 3.0);
  off.processFloat(tone.data(), 1, static_cast<int>(tone.size()));
  off.finish();
  EXPECT_EQ(off.loudness(), 0.0);
}

}  // namespace
