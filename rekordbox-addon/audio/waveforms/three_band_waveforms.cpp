/*
 * Turns the band records of a mono source into two byte sections, a 1200-column preview and a
 * detail of the requested width, plus three normalisation values. A statistics pass runs first: it
 * averages every band per preview column, weighs the bands against each other and derives a gain
 * for each. The preview scales those averages by the capped gains. The detail goes back to the
 * records themselves and scales by the normalisation values, so it too depends on the statistics
 * of the preview columns.
 */
#include "rekordbox-addon/audio/waveforms/three_band_waveforms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rekordbox-addon/audio/waveforms/column_spread.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::int64_t kPreviewColumns = 1200;
// Pi / 32768: maps a magnitude of 0..32768 to an angle of 0..pi, so 1 - cos of it rises from 0 to
// 2.
constexpr double kPiOver32768 = 9.587379924285257e-05;
// The low, mid and high caps; the normOf calls below repeat them as literals, so both places must
// change together.
constexpr double kCaps[3] = {3, 3, 5};

// trunc(x) limited to 0..255; anything not above 0, a value that is not a number included, is 0.
std::uint8_t byteOf(double x) noexcept {
  if (x > 255) return 255;
  if (x > 0) return static_cast<std::uint8_t>(std::trunc(x));
  return 0;
}

// A band without a positive total keeps its weight of 1.
struct Weights {
  double low = 1, mid = 1, high = 1;
};

// Each band's weight is the largest positive total over its own, so the bands count alike.
Weights weightsOf(double lt, double mt, double ht) noexcept {
  Weights w;
  if (lt > 0 && mt > 0 && ht > 0) {
    // Totals of 8, 4 and 2 give the products 8, 16 and 32, so the weights are 1, 2 and 4 and each
    // weighted total is 8.
    const double m = 1 / std::min(std::min(ht * mt, ht * lt), mt * lt);
    w.low = m * (ht * mt);
    w.mid = m * (ht * lt);
    w.high = m * (mt * lt);
  } else if (lt > 0 && mt > 0) {
    // Totals of 6 and 3 give weights of 1 and 2.
    const double o = lt > mt ? mt : lt;
    w.low = mt / o;
    w.mid = lt / o;
  } else if (lt > 0 && ht > 0) {
    const double o = lt > ht ? ht : lt;
    w.low = ht / o;
    w.high = lt / o;
  } else if (!(lt > 0) && mt > 0 && ht > 0) {
    const double o = mt > ht ? ht : mt;
    w.mid = ht / o;
    w.high = mt / o;
  }
  return w;
}

// The gain in hundredths, lowered where gain times limit would pass 32768, then capped, with the
// floor of 0.8 applied last. A gain of 2.5 with a limit of 16384 becomes 2, stored as 200. Under a
// cap of 3 the result stays within 80..300.
std::int32_t normOf(double gain, double limit, double cap) noexcept {
  double x = gain;
  if (limit > 0 && 32768 / limit < x) x = 32768 / limit;
  const double c = x > cap ? cap : x;
  return static_cast<std::int32_t>(std::trunc(std::max(0.8, c) * 100));
}

}  // namespace

BandStatistics bandStatistics(const BandRecords& records, std::int64_t columnCount) {
  const std::int64_t n = records.count;
  BandStatistics statistics;
  statistics.recordCount = n;
  std::vector<double> prefix[3];
  double peaks[3] = {0, 0, 0};
  for (int band = 0; band < 3; ++band) {
    // Running sums with a leading 0: entry k + 1 covers records 0..k, so the sum of any span is
    // the difference of two entries.
    prefix[band].assign(static_cast<std::size_t>(n + 1), 0);
    for (std::int64_t k = 0; k < n; ++k) {
      const double magnitude = std::abs(std::int32_t{records.at(k, band)});
      prefix[band][static_cast<std::size_t>(k + 1)] = magnitude + prefix[band][static_cast<std::size_t>(k)];
      peaks[band] = std::max(peaks[band], magnitude);
    }
  }
  const std::int64_t f = n / 1000;
  // Lower bands average further back: 90000 records give 90, 60 and 30. Below 1000 records all
  // three are 0.
  const std::int64_t lookBack[3] = {f, 2 * f / 3, n / 3000};
  const std::vector<ColumnSpan> columns = spreadColumns(n, columnCount);
  std::vector<double>* values[3] = {&statistics.lowColumns, &statistics.midColumns, &statistics.highColumns};
  double totals[3] = {0, 0, 0};
  for (int band = 0; band < 3; ++band) {
    values[band]->resize(static_cast<std::size_t>(columnCount));
    for (std::int64_t i = 0; i < columnCount; ++i) {
      const ColumnSpan& span = columns[static_cast<std::size_t>(i)];
      const std::int64_t from = span.first - lookBack[band];
      // The divisor counts the records outside the track too.
      const double sum = prefix[band][static_cast<std::size_t>(std::min(span.last, n - 1) + 1)] -
                         prefix[band][static_cast<std::size_t>(std::max<std::int64_t>(from, 0))];
      // With a span of 10..19 and a look-back of 30, the sum covers records 0..19 but is divided
      // by 40, which lowers the columns near the start.
      const double value = sum / static_cast<double>(span.last - from + 1);
      (*values[band])[static_cast<std::size_t>(i)] = value;
      totals[band] += value;
    }
  }
  const Weights w = weightsOf(totals[0], totals[1], totals[2]);
  double loudest = 0;
  for (std::int64_t i = 0; i < columnCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // Each fma rounds once; separate multiplications and additions could change the last bits of
    // the gains, and with them a truncated byte.
    const double weighted = std::fma(statistics.highColumns[index], w.high,
                                     std::fma(statistics.midColumns[index], w.mid, w.low * statistics.lowColumns[index]));
    if (weighted > loudest) loudest = weighted;
  }
  // A loudest column of 8192 turns a weight of 1 into a gain of 4. Silence keeps the weights of 1,
  // which avoids a division by zero and ends as 100 in each normalisation value.
  const auto gainOf = [&](double weight) { return loudest > 0 ? (weight * 32768) * (1 / loudest) : weight; };
  statistics.lowGain = gainOf(w.low);
  statistics.midGain = gainOf(w.mid);
  statistics.highGain = gainOf(w.high);
  statistics.lowPeak = peaks[0];
  statistics.midPeak = peaks[1];
  statistics.highPeak = peaks[2];
  return statistics;
}

ThreeBandSections threeBandSections(const MonoSource& source, std::int64_t detailColumns) {
  const BandRecords records = threeBandRecords(source);
  const BandStatistics statistics = bandStatistics(records, kPreviewColumns);
  const std::int64_t n = records.count;

  ThreeBandSections sections;
  // The high band's limit is its peak after the cosine curve the detail uses: 16384 stays 16384,
  // while smaller peaks shrink.
  const double highLevel = (1 - std::cos(statistics.highPeak * kPiOver32768)) * 16384;
  sections.norm = {normOf(statistics.lowGain, statistics.lowPeak, 3), normOf(statistics.midGain, statistics.midPeak, 3),
                   normOf(statistics.highGain, highLevel, 5)};

  const double gains[3] = {statistics.lowGain, statistics.midGain, statistics.highGain};
  const std::vector<double>* columnValues[3] = {&statistics.lowColumns, &statistics.midColumns, &statistics.highColumns};
  sections.preview.resize(static_cast<std::size_t>(3 * kPreviewColumns));
  for (int band = 0; band < 3; ++band) {
    const double capped = gains[band] > kCaps[band] ? kCaps[band] : gains[band];
    // The factor is 1/256, so a mean of 32768 at gain 1 gives 128. The peak limit of normOf is not
    // applied here.
    const double scale = std::max(capped, 0.8) * 0.00390625;
    for (std::int64_t i = 0; i < kPreviewColumns; ++i) {
      sections.preview[static_cast<std::size_t>(3 * i + band)] =
          byteOf(std::trunc(scale * (*columnValues[band])[static_cast<std::size_t>(i)]));
    }
  }

  // A release follower per band over the records from r before the column to its last.
  constexpr std::int64_t kRelease[3] = {300, 200, 100};
  constexpr double kFactor[3] = {0.99, 0.98, 0.97};
  // The detail takes its gain back from the truncated hundredths, by way of single precision: a
  // gain of 1.239 stored as 123 acts as about 1.23 here.
  const double scaleLow = static_cast<double>(static_cast<float>(sections.norm[0] * 0.009999999776482582)) * 0.00390625;
  const double scaleMid = static_cast<double>(static_cast<float>(sections.norm[1] * 0.009999999776482582)) * 0.00390625;
  const double scaleHigh = static_cast<double>(static_cast<float>(sections.norm[2] * 0.009999999776482582));
  const std::vector<ColumnSpan> columns = spreadColumns(n, detailColumns);
  sections.detail.resize(static_cast<std::size_t>(3 * detailColumns));
  for (std::int64_t i = 0; i < detailColumns; ++i) {
    const ColumnSpan& span = columns[static_cast<std::size_t>(i)];
    double states[3] = {0, 0, 0};
    for (int band = 0; band < 3; ++band) {
      double state = 0;
      // The follower starts from 0 for every column, so columns do not depend on each other;
      // positions outside the records count as silence.
      for (std::int64_t k = span.first - kRelease[band]; k <= span.last; ++k) {
        const double v = k >= 0 && k < n ? std::abs(std::int32_t{records.at(k, band)}) : 0;
        // A rise is taken at once, a fall only gradually: in the low band a state of 1000 meeting
        // 500 drops to 995.
        state = v >= state ? v : (state - v) * kFactor[band] + v;
      }
      states[band] = static_cast<float>(state);
    }
    // 64 * (1 - cos) already runs from 0 to 128, which is why scaleHigh lacks the 1/256 of the
    // other two bands.
    const double high = (64 - std::cos(states[2] * kPiOver32768) * 64) * scaleHigh;
    sections.detail[static_cast<std::size_t>(3 * i)] = byteOf(std::trunc(states[0] * scaleLow));
    sections.detail[static_cast<std::size_t>(3 * i + 1)] = byteOf(std::trunc(states[1] * scaleMid));
    sections.detail[static_cast<std::size_t>(3 * i + 2)] = byteOf(std::trunc(high));
  }
  return sections;
}

}  // namespace tessaro::exporter::rekordbox
