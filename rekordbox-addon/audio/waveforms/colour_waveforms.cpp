/*
 * Reduces the millisecond band records to the bytes of the two colour sections. Each section
 * function fetches its own records and lets spreadColumns say which records belong to which
 * column. The preview keeps one extreme per channel and writes it straight out. The detail section
 * needs two passes, because its heights are relative to a track peak that is known after the last
 * column; the first pass also turns windowed band peaks into a colour through colourOf.
 */
#include "rekordbox-addon/audio/waveforms/colour_waveforms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rekordbox-addon/audio/waveforms/band_records.h"
#include "rekordbox-addon/audio/waveforms/column_spread.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::int64_t kPreviewColumns = 1200;
constexpr int kPreviewChannels = 6;
// How many records beyond its column each preview channel looks on both sides.
constexpr std::int64_t kPreviewReach[kPreviewChannels] = {0, 0, 0, 12, 1, 0};

float clampColour(float value) noexcept { return std::max(0.0f, std::min(255.0f, value)); }

// The largest |field| over records [from, to] within the track; 0 for an empty range.
std::int32_t largestMagnitude(const BandRecords& records, int field, std::int64_t from, std::int64_t to) noexcept {
  std::int32_t largest = 0;
  // Callers widen the range past the column, so both ends are cut to the track here. The magnitude
  // is taken in 32 bits, where -32768 becomes 32768 without overflow.
  for (std::int64_t k = std::max<std::int64_t>(from, 0); k <= std::min(to, records.count - 1); ++k) {
    largest = std::max(largest, std::abs(std::int32_t{records.at(k, field)}));
  }
  return largest;
}

// min(32767, the largest magnitude of the raw extremes over records [from, to]).
double rawPeak(const BandRecords& records, std::int64_t from, std::int64_t to) noexcept {
  std::int32_t smallest = 0;
  std::int32_t largest = 0;
  bool any = false;
  for (std::int64_t k = std::max<std::int64_t>(from, 0); k <= std::min(to, records.count - 1); ++k) {
    const std::int32_t maximum = records.at(k, 0);
    const std::int32_t minimum = records.at(k, 1);
    smallest = any ? std::min(smallest, minimum) : minimum;
    largest = any ? std::max(largest, maximum) : maximum;
    any = true;
  }
  if (!any) return 0;
  // A raw minimum of -32768 has magnitude 32768, hence the cap at 32767.
  return std::min(32767, std::max(std::abs(smallest), std::abs(largest)));
}

}  // namespace

// Scales the peaks so that the largest becomes 255, then darkens red and green. Peaks 100, 50, 0
// give red 255, green 127.5, blue 0; the low-blue step takes 42.5 from both (212.5 and 85), the
// last step takes 30% off green (59.5), and the result is 212, 59, 0.
std::array<std::int32_t, 3> colourOf(double lowPeak, double midPeak, double highPeak) noexcept {
  const float low = static_cast<float>(lowPeak);
  const float mid = static_cast<float>(midPeak);
  const float high = static_cast<float>(highPeak);
  const float largest = std::max({low, mid, high});
  // Silence is white, and the division below never sees zero.
  if (largest == 0.0f) return {255, 255, 255};
  const float inverse = 1.0f / largest;
  const float blue = clampColour((high * 255.0f) * inverse);
  float red = (low * 255.0f) * inverse;
  float green = (mid * 255.0f) * inverse;
  if (blue < 64.0f) {
    const float p = (green * 0.0013071896973997355f) * red;
    // The factor is 1 - blue / 64: the full p at blue 0, fading to nothing at 64, so colours do
    // not jump at the threshold.
    const float q = (blue * -0.015625f) * p + p;
    red = red - q;
    green = green - q;
  }
  const float h = blue > red ? blue : red;
  // Green loses up to 30%, reached once the stronger of red and blue is at least 128.
  const float g = std::min(128.0f, h) * (green * -0.0023437500931322575f) + green;
  return {static_cast<std::int32_t>(clampColour(red)), static_cast<std::int32_t>(clampColour(g)),
          static_cast<std::int32_t>(clampColour(blue * 1.2999999523162842f))};
}

Bytes colourPreviewSection(const MonoSource& source) {
  const BandRecords records = colourPreviewRecords(source);
  const std::vector<ColumnSpan> columns = spreadColumns(records.count, kPreviewColumns);
  Bytes body(static_cast<std::size_t>(kPreviewColumns * kPreviewChannels));
  for (std::int64_t column = 0; column < kPreviewColumns; ++column) {
    const ColumnSpan& span = columns[static_cast<std::size_t>(column)];
    for (int channel = 0; channel < kPreviewChannels; ++channel) {
      const std::int64_t from = span.first - kPreviewReach[channel];
      const std::int64_t to = span.last + kPreviewReach[channel];
      std::int32_t value = 0;
      bool any = false;
      for (std::int64_t k = from; k <= to; ++k) {
        // Records outside the track count as 0.
        const std::int32_t field = k >= 0 && k < records.count ? records.at(k, channel) : 0;
        // Channel 1 holds minima and the others maxima or shares. The first record seeds the
        // value, so a column of purely negative maxima stays negative.
        value = !any ? field : (channel == 1 ? std::min(value, field) : std::max(value, field));
        any = true;
      }
      // Division by 256 truncates towards zero, which a shift would not: -300 gives -1 (0xFF),
      // while a shift by 8 would give -2.
      body[static_cast<std::size_t>(column * kPreviewChannels + channel)] =
          static_cast<std::uint8_t>(static_cast<std::int32_t>(std::trunc(value * 0.00390625)) & 0xFF);
    }
  }
  return body;
}

Bytes colourDetailSection(const MonoSource& source, std::int64_t detailColumns) {
  const BandRecords records = colourDetailRecords(source);
  const std::int64_t n = records.count;
  const std::vector<ColumnSpan> columns = spreadColumns(n, detailColumns);
  struct Column {
    std::int32_t red = 0, green = 0, blue = 0;
    double peak = 0;
  };
  std::vector<Column> filled(columns.size());
  double trackPeak = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSpan& span = columns[i];
    if (!span.closed) continue;
    const std::int64_t s = span.first;
    const std::int64_t t = span.last;
    // The low band looks 12 records past the column on each side, the mid band 1 and the high band
    // none.
    const auto colour = colourOf(largestMagnitude(records, 2, s - 12, t + 12), largestMagnitude(records, 3, s - 1, t + 1),
                                 largestMagnitude(records, 4, s, t));
    filled[i] = Column{colour[0] >> 5, colour[1] >> 5, colour[2] >> 5, rawPeak(records, s, t)};
    // The last record of a column does not take part in the track's peak.
    if (t - 1 >= s) trackPeak = std::max(trackPeak, rawPeak(records, s, t - 1));
  }
  Bytes body(static_cast<std::size_t>(2 * detailColumns));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].closed) continue;
    const Column& column = filled[i];
    // A column's peak can exceed the track's peak, since its last record is left out of the
    // latter; waveformHeight then holds the height at 31.
    const std::int32_t height = trackPeak >= 1 ? waveformHeight(std::trunc(column.peak * 32767 * (1 / trackPeak))) : 0;
    // Red takes bits 13 to 15, green 10 to 12, blue 7 to 9 and the height 2 to 6. Colour 212, 59,
    // 0 is 6, 1, 0 after the shift; with height 31 the word is 50300, stored as C4 7C.
    const std::int32_t word = column.red * 8192 + column.green * 1024 + column.blue * 128 + height * 4;
    body[2 * i] = static_cast<std::uint8_t>(word >> 8);
    body[2 * i + 1] = static_cast<std::uint8_t>(word & 0xFF);
  }
  return body;
}

}  // namespace tessaro::exporter::rekordbox
