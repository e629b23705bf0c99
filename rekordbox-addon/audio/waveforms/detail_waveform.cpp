/*
 * Streams the averaged stereo signal once through a low-pass filter, noting each column's full and
 * low-passed peaks, then packs whiteness and height into one byte per column. The filter's memory
 * runs on from column to column, so the columns must be computed in order.
 */
#include "rekordbox-addon/audio/waveforms/detail_waveform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "rekordbox-addon/audio/waveforms/column_spread.h"

namespace tessaro::exporter::rekordbox {
namespace {

int whitenessOf(double peak, double lowPeak) noexcept {
  // Silence counts as fully white and avoids a division by zero. Otherwise the ratio is graded in
  // eighths: 0.6 gives 3.
  if (peak == 0) return 7;
  const double r = lowPeak / peak;
  if (r >= 0.875) return 0;
  if (r >= 0.75) return 1;
  if (r >= 0.625) return 2;
  if (r >= 0.5) return 3;
  if (r >= 0.375) return 4;
  if (r >= 0.25) return 5;
  if (r >= 0.125) return 6;
  return 7;
}

}  // namespace

Bytes detailSection(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int64_t detailColumns) {
  const std::int64_t perColumn = std::lround(pcm.sampleRate / 150.0);
  // A 150 Hz Butterworth low-pass by the bilinear transform.
  const double k = std::tan(471.23889803846896 / pcm.sampleRate);
  const double b = k * k;
  const double c = k * 1.4142135623730951;
  const double d = (c + 1) + b;
  const double b0 = b / d;
  const double b1 = ((k + k) * k) / d;
  const double a1 = ((k + k) * k - 2) / d;
  const double a2 = ((1 - c) + b) / d;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  const std::int64_t length = pcm.frames();
  const std::int64_t begin = std::max<std::int64_t>(0, timeline.audioBegin);
  const std::int64_t end = std::min(length, timeline.audioEnd);
  std::vector<double> peaks(static_cast<std::size_t>(detailColumns));
  std::vector<int> whiteness(static_cast<std::size_t>(detailColumns));
  double trackPeak = 0;
  for (std::int64_t column = 0; column < detailColumns; ++column) {
    double peak = 0;
    double lowPeak = 0;
    for (std::int64_t j = 0; j < perColumn; ++j) {
      // Column time is shifted by the decode offset to find the frame. Positions outside the audio
      // feed zeros into the filter instead of being skipped, so its output decays naturally and
      // every column spans the same number of steps.
      const std::int64_t n = column * perColumn + j - timeline.decodeOffsetSamples;
      double x = 0;
      if (n >= begin && n < end) {
        x = std::trunc((pcm.left[static_cast<std::size_t>(n)] + pcm.right[static_cast<std::size_t>(n)]) * 0.5);
        x = std::clamp(x, -32768.0, 32767.0);
      }
      const double y = ((b0 * x + b1 * x1) + b0 * x2) - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      peak = std::max(peak, std::min(std::fabs(x), 32767.0));
      // The filter can overshoot its input, so its magnitude is capped like the sample's.
      lowPeak = std::max(lowPeak, std::min(std::fabs(std::trunc(y)), 32767.0));
    }
    peaks[static_cast<std::size_t>(column)] = peak;
    whiteness[static_cast<std::size_t>(column)] = whitenessOf(peak, lowPeak);
    trackPeak = std::max(trackPeak, peak);
  }

  // A silent track gets scale 0 and thus height 0 everywhere.
  const double scale = trackPeak >= 1 ? 1 / trackPeak : 0;
  Bytes body(static_cast<std::size_t>(detailColumns));
  for (std::size_t i = 0; i < body.size(); ++i) {
    const double v = std::trunc(peaks[i] * 32767 * scale);
    // Whiteness fills the top three bits. A column at half the track's peak has v = 16383 and
    // height 7; with whiteness 3 the byte is 103.
    body[i] = static_cast<std::uint8_t>(whiteness[i] * 32 + waveformHeight(v));
  }
  return body;
}

}  // namespace tessaro::exporter::rekordbox
