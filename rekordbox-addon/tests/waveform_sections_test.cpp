// The waveform sections: filters, the mono mix and the millisecond records, the detail, colour,
// three-band and preview bodies, and the run that computes them all. The detail, colour and
// three-band bodies are compared byte for byte with waveform_reference.py, an independent Python
// computation of the same formulas on the same PCM.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "audio_test_files.h"
#include "rekordbox-addon/audio/waveforms/band_records.h"
#include "rekordbox-addon/audio/waveforms/colour_waveforms.h"
#include "rekordbox-addon/audio/waveforms/column_spread.h"
#include "rekordbox-addon/audio/waveforms/detail_waveform.h"
#include "rekordbox-addon/audio/waveforms/filter_chain.h"
#include "rekordbox-addon/audio/waveforms/mono_source.h"
#include "rekordbox-addon/audio/waveforms/preview_waveforms.h"
#include "rekordbox-addon/audio/waveforms/three_band_waveforms.h"
#include "rekordbox-addon/audio/waveforms/waveform_filter_table.h"
#include "rekordbox-addon/audio/waveforms/waveform_run.h"

namespace tessaro::exporter::rekordbox {
namespace {

using Samples = std::vector<std::int16_t>;

// The vectors are taken by value and moved in, so callers can hand over temporaries. The float
// channels stay empty, which makes the 16-bit samples the input of every test here.
PcmAudio pcmOf(std::int32_t rate, Samples left, Samples right) {
  PcmAudio pcm;
  pcm.sampleRate = rate;
  pcm.left = std::move(left);
  pcm.right = std::move(right);
  return pcm;
}

// Tones in each band, noise, silence, a stretch of opposite channels and a fade to nothing.
PcmAudio music(std::int32_t rate, double seconds, unsigned seed = 5) {
  // The standard fixes the output sequence of this engine, so a seed gives the same draws with any
  // standard library. A number is drawn only inside a noise burst, so the sequence is spent at a
  // pace that depends on the rate.
  std::minstd_rand random(seed);
  Samples left, right;
  const auto frames = static_cast<std::int64_t>(seconds * rate);
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Time since the last half second. The bass restarts there and has decayed to exp(-4), about
    // 0.018 of its start, when the next beat comes.
    const double beat = std::fmod(t, 0.5);
    double bass = 0.7 * std::sin(2 * M_PI * 60 * t) * std::exp(-8 * beat);
    double mid = 0.3 * std::sin(2 * M_PI * 700 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t));
    double high = (t > 0.6 && t < 1.4) ? 0.25 * std::sin(2 * M_PI * 6000 * t) : 0;
    double noise = std::fmod(t, 0.25) < 0.03 ? (static_cast<double>(random() % 2001) - 1000) / 2500 : 0;
    double l = bass + mid + high + noise;
    double r = bass + 0.5 * mid - high + noise;
    // These overrides come after the mix because they replace it. A track shorter than 1.5 s has
    // none of them, so the requested length decides which special cases a test meets.
    if (t > 1.5 && t < 1.7) r = -l;
    if (t > 1.75 && t < 1.9) l = r = 0;
    if (t > 2.0) l = r = l * std::exp(-(t - 2.0) * 25);
    // The parts can add up to more than 1.0, and converting a double outside the int16 range is
    // undefined behaviour, so the clamp has to come before the cast.
    left.push_back(static_cast<std::int16_t>(std::clamp(l * 32767, -32768.0, 32767.0)));
    right.push_back(static_cast<std::int16_t>(std::clamp(r * 32767, -32768.0, 32767.0)));
  }
  return pcmOf(rate, std::move(left), std::move(right));
}

// The timeline spans the whole PCM at the PCM's own rate. Tests that need a window, an offset or
// an earlier end change a copy of it.
AnalysisTimeline plain(const PcmAudio& pcm) { return plainTimeline(pcm.frames(), pcm.sampleRate, 1); }

// Magnitude of the transfer function at one frequency. The variable z holds the one-sample delay,
// a point on the unit circle, and the feedback terms are added in the denominator because the
// sections subtract them in the recurrence. At 0 Hz z is 1, so the gain is the sum of the b values
// over 1 + a1 + a2.
double gainAt(const BiquadSection& s, double frequency, double rate) {
  const std::complex<double> z = std::polar(1.0, -2 * M_PI * frequency / rate);
  return std::abs((s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z));
}

// A relative error in units of 2^-52. One representable step counts as about 1 when b is 1.0 and
// as about 0.5 just below 2.0, so a bound of 3 allows three to six steps. Taking the next value
// above b keeps the divisor from being zero.
double ulpsApart(double a, double b) { return std::fabs(a - b) / std::nextafter(std::fabs(b), INFINITY) * 0x1p52; }

TEST(WaveformFilters, FixedTablesAreTheButterworthSectionsTheyName) {
  struct Filter {
    bool lowPass;
    double cutoff;
  };
  // The position of a row is the index of its section in the table, so the rows must stay in the
  // table's order.
  const Filter filters[kWaveformFilters] = {{true, 400},   {true, 200},   {false, 200}, {true, 2000},  {false, 2000},
                                            {true, 100},   {false, 300},  {true, 3000}, {false, 1500}, {true, 300},
                                            {false, 250},  {true, 1200},  {false, 3000}, {true, 9000}};
  for (const int rate : {44100, 48000}) {
    const auto& table = waveformFilterTable(rate);
    for (int i = 0; i < kWaveformFilters; ++i) {
      const BiquadSection& s = table[static_cast<std::size_t>(i)];
      const double w0 = 2 * M_PI * filters[i].cutoff / rate;
      // The divisor is 2Q with a Q of 1/sqrt(2), which makes a second-order section a Butterworth
      // one. For 400 Hz at 44100 Hz, w0 is about 0.0570 and alpha about 0.0403.
      const double alpha = std::sin(w0) / (2 * (1 / std::sqrt(2.0)));
      const double a0 = 1 + alpha;
      const double b0 = (filters[i].lowPass ? (1 - std::cos(w0)) : (1 + std::cos(w0))) / 2 / a0;
      EXPECT_LE(ulpsApart(s.b0, b0), 3) << rate << " " << i;
      EXPECT_LE(ulpsApart(s.a1, -2 * std::cos(w0) / a0), 3) << rate << " " << i;
      EXPECT_LE(ulpsApart(s.a2, (1 - alpha) / a0), 3) << rate << " " << i;
      // These two hold exactly, not within a few steps: doubling a binary floating-point number
      // does not round. The sign of b1 separates the types, as it puts the zeros at half the rate
      // for a low pass and at 0 Hz for a high pass.
      EXPECT_EQ(s.b2, s.b0);
      EXPECT_EQ(s.b1, filters[i].lowPass ? 2 * s.b0 : -2 * s.b0);
      EXPECT_NEAR(gainAt(s, filters[i].cutoff, rate), 1 / std::sqrt(2.0), 1e-9);
    }
  }
  // Only the two analysis rates have a table. Any other rate, zero included, must raise the error
  // instead of returning coefficients meant for a different rate.
  for (const int rate : {96000, 22050, 0}) {
    try {
      waveformFilterTable(rate);
      ADD_FAILURE() << rate;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "no waveform filters at " + std::to_string(rate) + " Hz");
    }
  }
}

TEST(WaveformFilters, RunTimeDesignsPassAndStopWhereTheyShould) {
  for (const double rate : {44100.0, 48000.0}) {
    // The centre passes at full level. A decade to either side, a band pass with a Q of 0.9 has a
    // gain near 1/sqrt(1 + (0.9 * 9.9)^2), about 0.112, so the bound of 0.12 leaves little room
    // for a wrong width.
    const BiquadSection band = designBandPass(150, rate, 0.9);
    EXPECT_NEAR(gainAt(band, 150, rate), 1.0, 1e-6);
    EXPECT_LT(gainAt(band, 15, rate), 0.12);
    EXPECT_LT(gainAt(band, 1500, rate), 0.12);
    // This Q is 1/sqrt(2) rounded to a float, about 1.2e-8 too low. The gain at the cutoff follows
    // it, so the tolerance is 1e-6 here and not the 1e-9 of the fixed tables.
    const BiquadSection high = designHighPass(7900, rate, 0.7071067690849304);
    EXPECT_NEAR(gainAt(high, 0, rate), 0.0, 1e-12);
    EXPECT_NEAR(gainAt(high, 7900, rate), 1 / std::sqrt(2.0), 1e-6);
    const BiquadSection low = designLowPass(283, rate, 0.7071067690849304);
    EXPECT_NEAR(gainAt(low, 0, rate), 1.0, 1e-12);
    EXPECT_NEAR(gainAt(low, 283, rate), 1 / std::sqrt(2.0), 1e-6);
  }
}

TEST(WaveformFilters, FusedSectionsRoundEachMultiplyAddOnce) {
  const BiquadSection s = designLowPass(7900, 44100, 0.7071067690849304);
  std::vector<double> input(5000);
  std::mt19937 random(1);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (double& x : input) x = unit(random);
  std::vector<double> fused = input, plained = input, reference = input;
  BiquadState a, b;
  runFused(fused.data(), 2000, s, a);
  runFused(fused.data() + 2000, 3000, s, a);  // the state runs on across blocks
  // The plain run gets the 5000 samples in one call and a state of its own; sharing a state with
  // the fused run would start it from that run's history.
  runPlain(plained.data(), 5000, s, b);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const double x = reference[i];
    // The nesting fixes the order of rounding: b0 * x rounds first, then each multiply-add once,
    // and the final subtraction once more. Another order would be just as accurate but would fail
    // the exact comparison below.
    const double p = std::fma(x2, s.b2, std::fma(x1, s.b1, s.b0 * x));
    const double q = std::fma(y2, s.a2, s.a1 * y1);
    reference[i] = p - q;
    // The older value moves on before the newer one replaces it. The input was saved in x because
    // its slot already holds the output.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = reference[i];
    ASSERT_EQ(fused[i], reference[i]) << i;
    EXPECT_NEAR(plained[i], fused[i], 1e-12);
    differ += plained[i] != fused[i];
  }
  // Without one differing sample the two evaluations could be the same arithmetic, and the exact
  // match above would not show that the fused one is really fused.
  EXPECT_GT(differ, 0u);
}

TEST(WaveformFilters, ChainsRunTogetherOrOnOneInputGiveTheResultsOfEachChainAlone) {
  const auto q = 0.7071067690849304;
  // The designs are dealt out in a cycle across all chains of a layout, so neighbouring sections
  // differ and a swapped one shows. For the layout {2, 4, 2} the chains get designs 0 1, then 2 3
  // 0 1, then 2 3.
  const std::vector<BiquadSection> designs = {designBandPass(150, 44100, 0.9), designHighPass(283, 44100, q),
                                              designLowPass(7900, 44100, q), designHighPass(7900, 48000, q)};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<double> input(3000);
  for (double& x : input) x = unit(random);
  // The analysis's layouts, and ones it does not use (wider and deeper than the vector lanes).
  const std::vector<std::vector<std::size_t>> layouts = {{2, 4, 2}, {1, 2, 4, 2}, {1, 2, 1}, {1, 2, 2}, {3, 1},
                                                         {1, 1, 1, 1, 1}, {5, 1}};
  for (const ChainRun& run : chainRuns()) {
    for (const FilterEvaluation evaluation : {FilterEvaluation::plain, FilterEvaluation::fused}) {
      for (const auto& layout : layouts) {
        // Each chain is built twice because running it changes its filter state. One set goes
        // through the run under test, the other through runChain as the reference.
        std::vector<FilterChain> together, alone;
        std::size_t next = 0;
        for (const std::size_t size : layout) {
          std::vector<BiquadSection> sections;
          for (std::size_t k = 0; k < size; ++k) sections.push_back(designs[next++ % designs.size()]);
          together.emplace_back(evaluation, sections);
          alone.emplace_back(evaluation, sections);
        }
        std::vector<std::vector<double>> a(layout.size()), b(layout.size());
        std::vector<FilterChain*> chains;
        std::vector<double*> buffers;
        for (std::size_t c = 0; c < layout.size(); ++c) {
          // Each chain on input of its own, so that a mixed-up buffer shows.
          a[c] = input;
          for (double& x : a[c]) x *= 1.0 / static_cast<double>(c + 1);
          b[c] = a[c];
          chains.push_back(&together[c]);
          buffers.push_back(a[c].data());
        }
        // Two blocks: the states run on from one to the next.
        run.function(chains, buffers, 1000);
        // The reference in the loop moves the stored pointer itself, so the second call continues
        // at sample 1000 of each buffer.
        for (double*& buffer : buffers) buffer += 1000;
        run.function(chains, buffers, 2000);
        for (std::size_t c = 0; c < layout.size(); ++c) {
          runChain(alone[c], b[c].data(), 1000);
          runChain(alone[c], b[c].data() + 1000, 2000);
          // The bytes are compared, not the values, so that a zero of the other sign counts as a
          // difference too.
          ASSERT_EQ(std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(double)), 0)
              << run.name << ": chain " << c << " of " << layout.size() << " chains, evaluation "
              << static_cast<int>(evaluation);
        }
        // Every chain over one shared input, each into its own output, in two blocks again.
        std::vector<FilterChain> shared, single;
        // Fresh chains are built from the sections alone, since the ones above carry the state of
        // 3000 samples already filtered.
        for (const FilterChain& chain : alone) {
          shared.emplace_back(evaluation, chain.sections);
          single.emplace_back(evaluation, chain.sections);
        }
        // The outputs start at 9.0, so a sample that the run fails to write does not pass for a
        // quiet one.
        std::vector<std::vector<double>> outputs(layout.size(), std::vector<double>(input.size(), 9.0));
        std::vector<FilterChain*> sharedChains;
        std::vector<double*> outputPointers;
        for (std::size_t c = 0; c < layout.size(); ++c) {
          sharedChains.push_back(&shared[c]);
          outputPointers.push_back(outputs[c].data());
        }
        run.from(sharedChains, input.data(), outputPointers, 1000);
        for (double*& output : outputPointers) output += 1000;
        run.from(sharedChains, input.data() + 1000, outputPointers, 2000);
        for (std::size_t c = 0; c < layout.size(); ++c) {
          std::vector<double> expected = input;
          runChain(single[c], expected.data(), 1000);
          runChain(single[c], expected.data() + 1000, 2000);
          ASSERT_EQ(std::memcmp(outputs[c].data(), expected.data(), expected.size() * sizeof(double)), 0)
              << run.name << ", shared input: chain " << c << " of " << layout.size() << " chains, evaluation "
              << static_cast<int>(evaluation);
        }
      }
    }
  }
  // The scalar run closes the list on every processor, which means the loop above has checked at
  // least that one.
  EXPECT_STREQ(chainRuns().back().name, "scalar");
}

TEST(MonoMix, NearlyEqualChannelsNeverCancelAndOnlyTheWindowIsHeard) {
  // The sample pairs cover opposite phase, different levels, equal channels, opposite full scale,
  // and one loud channel on either side. The end of the window at 6 shuts out the last pair.
  const PcmAudio pcm = pcmOf(44100, {16384, 16384, 16384, -32767, 32767, 100, 0}, {-16384, 6553, 16384, 32767, 100, 32767, 0});
  AnalysisTimeline timeline = plain(pcm);
  timeline.audioEnd = 6;
  MonoSource source = makeMonoSource(pcm, timeline, 1);
  double out[9];
  readMono(source, 0, 9, out);
  // Averaging would give 0 here and make a track with opposite channels look silent. The factor is
  // 1/32767, so the second pair gives (16384 + 6553) / 2 / 32767, about 0.35.
  EXPECT_EQ(out[0], -16384 * 3.051850947599719e-05);  // opposite phase: the R channel at full level
  EXPECT_NEAR(out[1], (16384 + 6553) * 3.051850947599719e-05 / 2, 1e-15);
  EXPECT_EQ(out[2], 16384 * 3.051850947599719e-05);
  EXPECT_EQ(out[3], 32767 * 3.051850947599719e-05);  // equal magnitudes give R
  EXPECT_EQ(out[4], (32767 + 100) * 3.051850947599719e-05 * 0.5);
  EXPECT_EQ(out[6], 0);
  EXPECT_EQ(out[7], 0);  // past the PCM
  source.decodeOffset = 2;  // position 2 is PCM sample 0
  // The start of the window counts PCM samples, not positions. Position 2 is sample 0, just before
  // the window, and position 3 is sample 1, the first one heard.
  source.validBegin = 1;
  readMono(source, 0, 5, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);  // before the window
  EXPECT_NE(out[3], 0);
  // 0.5 and 0.2 of full scale give 0.35.
  const PcmAudio ratio = pcmOf(44100, {16384}, {6553});
  double mixed = 0;
  readMono(makeMonoSource(ratio, plainTimeline(1, 44100, 0), 1), 0, 1, &mixed);
  EXPECT_NEAR(mixed, 0.35, 1e-4);
}

TEST(MillisecondRecords, CoverTheirSamplesBlockByBlock) {
  // 100000 samples are 2267.6 ms, hence 2268 records. That is more than one block of 2000, so the
  // step into the second block is tested as well.
  PcmAudio pcm = pcmOf(44100, Samples(100000, 0), Samples(100000, 0));
  MonoSource at44 = makeMonoSource(pcm, plain(pcm), 2268);
  std::int64_t covered = 0;
  for (int k = 0; k < 10; ++k) {
    const RecordRange range = recordRange(at44, k);
    // A millisecond has 44.1 samples, so widths must vary for the records to keep pace: one of 45
    // and nine of 44 make the 441 samples of ten milliseconds. At 48000 Hz each record has exactly
    // 48.
    EXPECT_EQ(range.nominalWidth, k == 0 ? 45 : 44) << k;
    EXPECT_EQ(range.begin, covered) << k;
    covered = range.end;
  }
  EXPECT_EQ(covered, 441);
  EXPECT_EQ(recordRange(at44, 1999).end, 88200);
  EXPECT_EQ(recordRange(at44, 2000).begin, 0);  // the next block starts again
  // A record's range counts from the start of its block, whereas its end position counts from the
  // start of the track: the 88200 samples of the first block plus the 45 of this record.
  EXPECT_EQ(recordEndPosition(at44, 2000), 88200 + 45);
  pcm.sampleRate = 48000;
  const MonoSource at48 = makeMonoSource(pcm, plainTimeline(100000, 48000, 1), 2000);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(recordRange(at48, k).nominalWidth, 48);
  // Records that end after the last position are not computed.
  AnalysisTimeline early = plainTimeline(100000, 48000, 1);
  // 4800 positions at 48 samples a record leave 100 usable records of the 2000 asked for.
  early.lastPosition = 4800;
  EXPECT_EQ(makeMonoSource(pcm, early, 2000).msUsable, 100);
}

TEST(MillisecondRecords, AFullScaleSquareClampsToTheInt16Range) {
  Samples square;
  for (int i = 0; i < 4410; ++i) square.push_back((i / 50) % 2 == 0 ? 32767 : -32768);
  const PcmAudio pcm = pcmOf(44100, square, square);
  const MonoSource source = makeMonoSource(pcm, plain(pcm), 100);
  const BandRecords records = colourDetailRecords(source);
  ASSERT_EQ(records.count, 100);
  // Record 5 covers samples 221 to 264 and the square falls at sample 250, so its input holds both
  // extremes. Field 0 is the maximum and field 1 the minimum.
  EXPECT_EQ(records.at(5, 0), 32767);
  EXPECT_EQ(records.at(5, 1), -32768);
  // Past the last position the records stay zero.
  AnalysisTimeline early = plain(pcm);
  // 2205 samples are 50 ms, so record 49 is the last one that fits and must still be computed in
  // full.
  early.lastPosition = 2205;
  const BandRecords cut = colourDetailRecords(makeMonoSource(pcm, early, 100));
  EXPECT_EQ(cut.at(49, 0), 32767);
  for (int field = 0; field < 5; ++field) EXPECT_EQ(cut.at(60, field), 0);
}

TEST(ColourOf, GivesTheColoursOfTheExamples) {
  struct Case {
    double low, mid, high;
    std::array<std::int32_t, 3> colour;
  };
  // A band alone gives its pure colour, low as red, mid as green and high as blue. Three zero
  // bands give white, so silence has a defined colour and no division by zero reaches the result.
  const Case cases[] = {{1000, 0, 0, {255, 0, 0}},        {0, 1000, 0, {0, 255, 0}},
                        {0, 0, 1000, {0, 0, 255}},        {1000, 1000, 1000, {255, 178, 255}},
                        {1000, 1000, 0, {170, 119, 0}},   {0, 1000, 1000, {0, 178, 255}},
                        {1000, 500, 100, {229, 71, 33}},  {0, 0, 0, {255, 255, 255}}};
  for (const Case& c : cases) EXPECT_EQ(colourOf(c.low, c.mid, c.high), c.colour) << c.low << " " << c.mid << " " << c.high;
}

TEST(ColumnSpread, HandsOutEveryRecordInOrder) {
  for (const auto& [records, columns] : {std::pair{180000, 1200}, std::pair{2268, 1200}, std::pair{1200, 1200},
                                         std::pair{441, 150}, std::pair{7, 3}}) {
    const auto spans = spreadColumns(records, columns);
    std::int64_t next = 0;
    for (const ColumnSpan& span : spans) {
      EXPECT_TRUE(span.closed);
      EXPECT_EQ(span.first, next);
      EXPECT_GE(span.last, span.first);
      // No column takes more than the quotient rounded up: 2268 records over 1200 columns give at
      // most 2 each, and 441 over 150 at most 3. Together with the check before it, each column
      // holds at least one record.
      EXPECT_LE(span.last - span.first + 1, (records + columns - 1) / columns);
      next = span.last + 1;
    }
    EXPECT_EQ(next, records);
  }
  // Fewer records than columns: one each, then the column after the last starts past the end.
  const auto short_ = spreadColumns(5, 8);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(short_[i].first, i);
  EXPECT_EQ(short_[5].first, 5);
  EXPECT_FALSE(short_[5].closed);
  // The last column was never started, yet its numbers read like a span of record 0 alone. First
  // and last by themselves do not tell an unused column from a used one.
  EXPECT_EQ(short_[7].first, 0);
  EXPECT_EQ(short_[7].last, 0);
}

TEST(WaveformHeight, ReachesThirtyOneAtTheTrackPeak) {
  EXPECT_EQ(waveformHeight(32767), 31);
  // The top step lies at 32512, which is 127 * 256, so the peak need not be exactly full scale to
  // reach 31. Half the amplitude gives 7 and not 15: the height is not linear in the amplitude.
  EXPECT_EQ(waveformHeight(32512), 31);
  EXPECT_EQ(waveformHeight(32511), 30);
  EXPECT_EQ(waveformHeight(16383), 7);
  EXPECT_EQ(waveformHeight(0), 0);
}

// Holds what the Python script computes. The two preview sections are not among them and have
// tests of their own further down.
struct Reference {
  Bytes pwv3, pwv4, pwv5, pwv6, pwv7;
  std::array<std::int32_t, 3> norm{};
};

Reference pythonSections(const testing::TempFolder& folder, const PcmAudio& pcm, const AnalysisTimeline& t) {
  const std::string input = folder.path("pcm.raw");
  testing::writeStereo(input, pcm.left, pcm.right);
  const std::string prefix = folder.path("reference");
  // The script takes its arguments by position, so this order must match the one it reads. It
  // writes one file per section under the prefix, and a later call in the same folder reuses those
  // names.
  testing::runWaveformReference("sections '" + input + "' " + std::to_string(t.sampleRate) + " " +
                                std::to_string(t.lengthSamples) + " " + std::to_string(t.decodeOffsetSamples) + " " +
                                std::to_string(t.audioBegin) + " " + std::to_string(t.audioEnd) + " " +
                                std::to_string(t.lastPosition) + " '" + prefix + "'");
  Reference r;
  r.pwv3 = testing::readFile(prefix + ".pwv3");
  r.pwv4 = testing::readFile(prefix + ".pwv4");
  r.pwv5 = testing::readFile(prefix + ".pwv5");
  r.pwv6 = testing::readFile(prefix + ".pwv6");
  r.pwv7 = testing::readFile(prefix + ".pwv7");
  const Bytes norm = testing::readFile(prefix + ".norm");
  // The file holds three 32-bit integers. With any other size the norm stays at zero, so the
  // comparison fails instead of the copy reading past the end.
  if (norm.size() == 12) std::memcpy(r.norm.data(), norm.data(), 12);
  return r;
}

TEST(WaveformSections, MatchThePythonComputationOfTheFormulas) {
  const testing::TempFolder folder("sections-reference");
  const PcmAudio at44 = music(44100, 2.3);
  // The offset, the window and the last position all differ, so mixing up two of them changes the
  // result. At 2.3 s the track also runs past 2000 millisecond records and into a second block.
  AnalysisTimeline mapped = plain(at44);
  mapped.frameMapped = true;
  mapped.lengthSamples = at44.frames() + 1152;
  mapped.decodeOffsetSamples = 1152;
  mapped.audioBegin = 300;
  mapped.audioEnd = at44.frames() - 2000;
  mapped.lastPosition = mapped.lengthSamples - 700;
  const PcmAudio at48 = music(48000, 0.7, 9);
  for (const auto& [pcm, timeline] : {std::pair{at44, mapped}, std::pair{at48, plain(at48)}}) {
    const WaveformSet ours = computeWaveforms(pcm, timeline);
    const Reference python = pythonSections(folder, pcm, timeline);
    EXPECT_EQ(ours.pwv3.size(), static_cast<std::size_t>(detailColumnsOf(timeline)));
    EXPECT_EQ(ours.pwv3, python.pwv3) << pcm.sampleRate;
    EXPECT_EQ(ours.pwv4, python.pwv4) << pcm.sampleRate;
    EXPECT_EQ(ours.pwv5, python.pwv5) << pcm.sampleRate;
    EXPECT_EQ(ours.pwv6, python.pwv6) << pcm.sampleRate;
    EXPECT_EQ(ours.pwv7, python.pwv7) << pcm.sampleRate;
    EXPECT_EQ(ours.norm, python.norm) << pcm.sampleRate;
    // The sections are not trivially flat.
    EXPECT_GT(std::set<std::uint8_t>(ours.pwv3.begin(), ours.pwv3.end()).size(), 10u);
    EXPECT_GT(std::set<std::uint8_t>(ours.pwv5.begin(), ours.pwv5.end()).size(), 10u);
  }
}

TEST(WaveformSections, ASilentTrackHasTheEmptyPictureOfEverySection) {
  const PcmAudio pcm = pcmOf(44100, Samples(441000, 0), Samples(441000, 0));
  const WaveformSet set = computeWaveforms(pcm, plain(pcm));
  // Ten seconds at 150 columns a second. Sections pwv3, pwv5 and pwv7 grow with the track, at one,
  // two and three bytes a column, while pwav and pwv4 have the same 400 and 7200 bytes here as for
  // the one-second files below.
  ASSERT_EQ(set.pwv3.size(), 1500u);
  EXPECT_EQ(set.pwav, Bytes(400, 0xA2));
  EXPECT_EQ(set.pwv2, Bytes(100, 1));
  // The upper three bits are the whiteness and the lower five the height, so 0xE0 is whiteness 7
  // at height 0.
  EXPECT_EQ(set.pwv3, Bytes(1500, 0xE0));
  EXPECT_EQ(set.pwv4, Bytes(7200, 0));
  for (std::size_t i = 0; i < set.pwv5.size(); i += 2) {
    ASSERT_EQ(set.pwv5[i], 0xFF) << i;
    ASSERT_EQ(set.pwv5[i + 1], 0x80) << i;
  }
  EXPECT_EQ(set.pwv6, Bytes(3600, 0));
  EXPECT_EQ(set.pwv7, Bytes(4500, 0));
  // Silence still gives a norm of 100 in each band. Zeros there belong to an empty timeline only,
  // as the test of the counts below shows.
  EXPECT_EQ(set.norm, (std::array<std::int32_t, 3>{100, 100, 100}));
}

TEST(DetailWaveform, WhitenessSaysHowLittleOfAColumnIsBass) {
  Samples bass, treble;
  for (int i = 0; i < 44100; ++i) {
    bass.push_back(static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 40 * i / 44100.0)));
    treble.push_back(static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 5000 * i / 44100.0)));
  }
  const PcmAudio low = pcmOf(44100, bass, bass);
  const PcmAudio high = pcmOf(44100, treble, treble);
  const Bytes lowBody = detailSection(low, plain(low), 150);
  const Bytes highBody = detailSection(high, plain(high), 150);
  // Columns of the middle of each track, away from the filter's start.
  for (int i = 20; i < 140; ++i) {
    // At 40 Hz nearly the whole column is bass and the whiteness stays at 0 or 1; at 5000 Hz it is
    // 7. The height reaches 30 although the tone peaks at 20000, because heights are relative to
    // the loudest part of the track.
    EXPECT_LE(lowBody[i] >> 5, 1) << i;
    EXPECT_EQ(highBody[i] >> 5, 7) << i;
    EXPECT_GE(highBody[i] & 31, 30) << i;
  }
}

TEST(ThreeBandStatistics, ColumnsAreMeansOverTheirLookBackWindows) {
  BandRecords records;
  records.fields = 3;
  records.count = 180000;
  records.values.assign(3 * 180000, 0);
  // Only the first of the three fields is filled, the low band; mid and high stay at zero for the
  // gain checks at the end.
  for (std::int64_t k = 0; k < records.count; ++k) records.values[static_cast<std::size_t>(3 * k)] = static_cast<std::int16_t>(k % 1000);
  const BandStatistics s = bandStatistics(records, 1200);
  // 150 records per column, 180 of look-back for the low band: the first column reaches before the
  // track and still divides by its whole width.
  double sum = 0;
  for (int k = 0; k < 150; ++k) sum += k;
  // The window runs from record -180 to 149, which is 330 records. The 150 real ones add up to
  // 11175, so the column is about 33.9 and not the 74.5 of a mean over the real records alone.
  EXPECT_DOUBLE_EQ(s.lowColumns[0], sum / (149 + 180 + 1));
  double second = 0;
  // The second window starts at record -30, so it still reaches before the track: 44850 / 330,
  // about 135.9.
  for (int k = 150 - 180; k < 300; ++k) second += k >= 0 ? k : 0;
  EXPECT_DOUBLE_EQ(s.lowColumns[1], second / (299 - (150 - 180) + 1));
  // Nothing in mid and high: all weights 1, and the loudest low column maps to 32768.
  const double loudest = *std::max_element(s.lowColumns.begin(), s.lowColumns.end());
  EXPECT_DOUBLE_EQ(s.lowGain, 32768 * (1 / loudest));
  // The mid band is empty and still gets the gain of the low band: one loudest column sets the
  // scale for both.
  EXPECT_DOUBLE_EQ(s.midGain, 32768 * (1 / loudest));
  // The peak is the largest single record, not the largest column mean.
  EXPECT_EQ(s.lowPeak, 999);
  EXPECT_EQ(s.midPeak, 0);
}

TEST(PreviewWaveforms, EdgeCasesOfTheOverviews) {
  const PcmAudio silent = pcmOf(44100, Samples(44100, 0), Samples(44100, 0));
  // No units: all zero bytes.
  const PreviewSections none = previewSections(silent, plain(silent), 0);
  EXPECT_EQ(none.preview, Bytes(400, 0));
  EXPECT_EQ(none.tinyPreview, Bytes(100, 0));
  // Fewer than 100 units: the tiny step is 0 and column 0 divides by it.
  const PreviewSections shortSilent = previewSections(silent, plain(silent), 75);
  EXPECT_EQ(shortSilent.tinyPreview[0], 2);  // not a number
  EXPECT_EQ(shortSilent.tinyPreview[1], 1);
  EXPECT_EQ(shortSilent.preview, Bytes(400, 0xA2));
  // Kicks every 0.4 s over 90 units: the third comes after unit 50 and counts.
  Samples kicks;
  // 52920 samples are 1.2 s, or 90 units. The kicks start at 0, 0.4 and 0.8 s; the last start is
  // unit 60, beyond the first fifty. The comparison multiplies the tone by 1 or 0 to switch it on
  // for 0.15 s.
  for (int i = 0; i < 52920; ++i) {
    kicks.push_back(static_cast<std::int16_t>(30000 * std::sin(2 * M_PI * 150 * i / 44100.0) * (std::fmod(i / 44100.0, 0.4) < 0.15)));
  }
  const PcmAudio loud = pcmOf(44100, kicks, kicks);
  const PreviewSections shortLoud = previewSections(loud, plain(loud), previewUnitsOf(plain(loud)));
  EXPECT_EQ(shortLoud.tinyPreview[0], 15);  // an infinity
  for (const std::uint8_t byte : shortLoud.preview) {
    // The lower five bits are the height. Its floor of 2 is also what silence gives, as 0xA2 is 5
    // * 32 + 2.
    EXPECT_GE(byte & 31, 2);
    EXPECT_LE(byte & 31, 25);
  }
  EXPECT_GT(std::set<std::uint8_t>(shortLoud.preview.begin(), shortLoud.preview.end()).size(), 3u);
}

TEST(PreviewWaveforms, SlowPeaksOfTheFirstFiftyUnitsDoNotCount) {
  for (const double burst : {0.0, 4.0}) {
    Samples samples(441000, 0);
    for (int i = 0; i < 22050; ++i) {
      // At 75 units a second the first fifty end at 0.67 s. A burst of half a second from the
      // start ends within them, and the one from 4 s begins at unit 300. Both are the same tone,
      // so only the position can make the difference.
      samples[static_cast<std::size_t>(burst * 44100) + i] =
          static_cast<std::int16_t>(30000 * std::sin(2 * M_PI * 150 * i / 44100.0));
    }
    const PcmAudio pcm = pcmOf(44100, samples, samples);
    const PreviewSections sections = previewSections(pcm, plain(pcm), previewUnitsOf(plain(pcm)));
    // A silent column holds 1, so anything above that was raised by the burst.
    const auto raised = std::count_if(sections.tinyPreview.begin(), sections.tinyPreview.end(),
                                      [](std::uint8_t v) { return v > 1; });
    if (burst == 0) {
      EXPECT_EQ(raised, 0);
    } else {
      EXPECT_GT(raised, 0);
    }
  }
}

TEST(WaveformRun, CountsColumnsUnitsAndRecordsOfTheTimeline) {
  EXPECT_EQ(detailColumnsOf(plainTimeline(441000, 44100, 1)), 1500);
  EXPECT_EQ(previewUnitsOf(plainTimeline(441000, 44100, 1)), 750);
  // A column has 294 samples and a unit 588. One sample beyond a whole number of them opens
  // another, since a partial column counts as a full one.
  EXPECT_EQ(detailColumnsOf(plainTimeline(441001, 44100, 1)), 1501);
  EXPECT_EQ(previewUnitsOf(plainTimeline(441001, 44100, 1)), 751);
  EXPECT_EQ(msCountOf(plainTimeline(441001, 44100, 1)), 10001);
  // An empty timeline gives the empty set with its warnings, and no work.
  AnalysisTimeline empty = plainTimeline(0, 44100, 1);
  empty.warnings.push_back({"MP3_DECODE_MISMATCH", "kept"});
  // The PCM has samples, so it is the timeline's length of zero that ends the run early. The
  // warnings must get through even then.
  const WaveformSet set = computeWaveforms(music(44100, 0.1), empty);
  EXPECT_TRUE(set.pwav.empty());
  EXPECT_TRUE(set.pwv7.empty());
  EXPECT_EQ(set.norm, (std::array<std::int32_t, 3>{0, 0, 0}));
  ASSERT_EQ(set.warnings.size(), 1u);
  EXPECT_EQ(set.warnings[0].message, "kept");
}

TEST(WaveformRun, PcmAndTimelineMustShareTheirRate) {
  const PcmAudio pcm = music(44100, 0.2);
  try {
    waveformsFromPcmTimeline(pcm, plainTimeline(pcm.frames(), 48000, 1));
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "a timeline at 48000 Hz for PCM at 44100 Hz");
  }
  // At another rate the PCM goes to the analysis rate first.
  const PcmAudio at96 = music(96000, 0.2);
  // PCM and timeline agree at 96000 Hz here, so the rate check passes and both go to 48000 Hz:
  // 19200 frames become 9600, which is 30 columns.
  const WaveformSet set = waveformsFromPcmTimeline(at96, plain(at96));
  EXPECT_EQ(set.pwv3.size(), static_cast<std::size_t>(detailColumnsOf(plainTimeline(9600, 48000, 1))));
}

TEST(WaveformRun, FilesAreAnalysedAtTheirAnalysisRate) {
  const testing::TempFolder folder("run-files");
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    int analysed;
  };
  // One rate is converted down, one up, and one is analysed as it is.
  const Case cases[] = {
      {"96k.flac", "sine=frequency=500:sample_rate=96000:duration=1", "-c:a flac -sample_fmt s32", 48000},
      {"22050.wav", "sine=frequency=500:sample_rate=22050:duration=1", "-c:a pcm_s16le", 44100},
      {"44100.wav", "sine=frequency=500:sample_rate=44100:duration=1", "-c:a pcm_s16le", 44100},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, c.source, c.output);
    const WaveformSet set = waveformsFromFile(path);
    const std::int64_t length = c.analysed;  // one second, less nothing: plain timelines keep the length
    EXPECT_EQ(set.pwv3.size(), static_cast<std::size_t>(detailColumnsOf(plainTimeline(length, c.analysed, 1))))
        << c.name;
    EXPECT_EQ(set.pwav.size(), 400u);
    EXPECT_EQ(set.pwv4.size(), 7200u);
    EXPECT_TRUE(set.warnings.empty()) << c.name;
  }
  try {
    waveformsFromFile(folder.path("none.mp3"));
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "could not decode audio: " + folder.path("none.mp3"));
  }
}

TEST(WaveformRun, TheSectionsDoNotDependOnTheCallersFloatingPointMode) {
  // A fade to nothing drives the filters through subnormal values.
  const PcmAudio pcm = music(44100, 3.5, 2);
  const WaveformSet normal = computeWaveforms(pcm, plain(pcm));
  // From about 2.45 s on the fade rounds to zero samples, so the filters ring down on their own
  // through the smallest doubles. Under this mode those would become zero too early unless the run
  // sets its own mode.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);  // flush to zero and denormals are zero
  const WaveformSet flushed = computeWaveforms(pcm, plain(pcm));
  // The run must hand back the mode it found. This check does not stop the test, so the next line
  // always restores the caller's mode before anything else runs.
  EXPECT_EQ(_mm_getcsr(), saved | 0x8040);
  _mm_setcsr(saved);
  EXPECT_EQ(flushed.pwav, normal.pwav);
  EXPECT_EQ(flushed.pwv2, normal.pwv2);
  EXPECT_EQ(flushed.pwv3, normal.pwv3);
  EXPECT_EQ(flushed.pwv4, normal.pwv4);
  EXPECT_EQ(flushed.pwv5, normal.pwv5);
  EXPECT_EQ(flushed.pwv6, normal.pwv6);
  EXPECT_EQ(flushed.pwv7, normal.pwv7);
  EXPECT_EQ(flushed.norm, normal.norm);
}

TEST(WaveformRun, ATimelineBeyondThirtyTwoBitsIsRefused) {
  const PcmAudio pcm = music(44100, 0.1);
  AnalysisTimeline huge = plain(pcm);
  huge.frameMapped = true;
  // 2^33 samples fit neither a signed nor an unsigned 32-bit count. The PCM itself is only 0.1 s
  // long, so what is refused is the length the timeline claims.
  huge.lengthSamples = std::int64_t{1} << 33;
  huge.lastPosition = huge.lengthSamples - 1;
  for (const auto& run : {std::function<void()>([&] { computeWaveforms(pcm, huge); }),
                          std::function<void()>([&] {
                            // The second path goes through the conversion to the analysis rate.
                            // Both rates change together, because a mismatch raises an
                            // invalid_argument, which the handler below does not take.
                            AnalysisTimeline at22 = huge;
                            at22.sampleRate = 22050;
                            PcmAudio slow = pcm;
                            slow.sampleRate = 22050;
                            waveformsFromPcmTimeline(slow, at22);
                          })}) {
    try {
      run();
      ADD_FAILURE();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "track too long to analyse");
    }
  }
}

// Linux lists one directory per thread here. If the list cannot be opened the result is 0, which
// differs from the 1 the caller expects, so the check cannot pass by accident.
int threadsOfThisProcess() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// In a child whose address space holds the stacks of two job threads only, the run joins those and
// reports the failure instead of ending the process.
TEST(WaveformRun, AJobThreadThatCannotStartEndsTheRunWithAnError) {
  // A sanitizer's runtime reserves address space of its own that the limit would have to allow.
  if (std::getenv("TSO_SANITIZE") != nullptr) GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
  // The music is made before the fork, so the child finds it in memory. The limit and the default
  // stack size set in the child leave the test process untouched.
  const PcmAudio pcm = music(44100, 0.3);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default glibc reserves a further stretch of address space for the allocations of new
    // threads. One arena keeps those reservations out of the sum that the limit is based on.
    mallopt(M_ARENA_MAX, 1);
    constexpr std::size_t kStack = std::size_t{256} << 20;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // std::thread cannot be given a stack size, so the process default is changed. At 256 MiB the
    // stacks outweigh everything else, and the limit can count threads.
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_setattr_default_np(&attributes);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // The first field of statm is the address space in pages. Adding 640 MiB leaves room for two
    // stacks of 256 MiB and 128 MiB of working memory, so a third stack does not fit.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + 2 * kStack + (kStack / 2);
    const rlimit space{limit, limit};
    ::setrlimit(RLIMIT_AS, &space);
    // Only 0 passes: the error arrived and this is the one thread left. The child ends through
    // _exit, so it neither returns into the test runner nor reports results a second time.
    int code = 1;
    try {
      computeWaveforms(pcm, plain(pcm));
      code = 2;  // every thread started after all
    } catch (const std::system_error&) {
      code = threadsOfThisProcess() == 1 ? 0 : 3;
    } catch (...) {
      code = 4;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Destroying a std::thread that was not joined calls std::terminate, which ends the child by a
  // signal. This is where a run that forgets its started threads would show.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PreviewWaveforms, BlocksWhoseHelperCannotStartAreFilteredOnTheCallingThread) {
  if (std::getenv("TSO_SANITIZE") != nullptr) GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
  const PcmAudio pcm = music(44100, 5.0);  // three blocks of filtering
  const AnalysisTimeline timeline = plain(pcm);
  // The expected sections come from the parent, where helper threads can start. The child must
  // reach the same bytes without them.
  const PreviewSections expected = previewSections(pcm, timeline, previewUnitsOf(timeline));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mallopt(M_ARENA_MAX, 1);
    constexpr std::size_t kStack = std::size_t{256} << 20;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_setattr_default_np(&attributes);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // Room for the blocks, none for a thread's stack.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + kStack / 2;
    const rlimit space{limit, limit};
    ::setrlimit(RLIMIT_AS, &space);
    int code = 1;
    try {
      // The probe makes sure that the limit really stops threads. If it starts, the test fails
      // with 2 instead of passing without having tried the fallback.
      std::thread probe([] {});
      probe.join();
      code = 2;  // the limit let a thread start
    } catch (const std::system_error&) {
      try {
        const PreviewSections sections = previewSections(pcm, timeline, previewUnitsOf(timeline));
        // Unlike the full run above, a thread that cannot start must not surface as an error here:
        // an exception gives 4 and differing bytes give 3.
        code = sections.preview == expected.preview && sections.tinyPreview == expected.tinyPreview ? 0 : 3;
      } catch (...) {
        code = 4;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
