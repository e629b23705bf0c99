/*
 * Computes the numbers that drive the lucid scenes. Analyser::step windows the latest samples,
 * runs them through fft1024 and magnitude, and reduces the spectrum to bands and an energy, next
 * to a beat pulse and a scene clock. It keeps state between calls, so one analyser should follow
 * one stream of rising times. portalView is separate and keeps no state: from a time and the limit
 * found by portalMaxZoom it works out an endless zoom through four nested scenes.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_math.h"
#include "engine/video/layers/scenes/lucid_layer.h"

namespace tessaro::audio_engine::video {
namespace {

namespace js = core::jsmath;

constexpr double kPi = std::numbers::pi;

// The second fmod brings negative input into 0 to 1 as well: -0.25 becomes 0.75.
double frac(double u) { return std::fmod(std::fmod(u, 1.0) + 1, 1.0); }

}  // namespace

// In-place forward transform without scaling; step multiplies by 1/1024 itself. Inputs are first
// put in bit-reversed order, then merged in blocks of 2, 4 and so on up to 1024.
void fft1024(std::array<float, 1024>& re, std::array<float, 1024>& im) {
  for (std::size_t i = 0; i < 1024; ++i) {
    std::size_t r = 0;
    for (int bit = 0; bit < 10; ++bit) r |= ((i >> bit) & 1u) << (9 - bit);
    // Swaps each pair once, for instance 1 with 512; without the test the second visit would undo
    // the first.
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (std::size_t s = 2; s <= 1024; s *= 2) {
    for (std::size_t j0 = 0; j0 < 1024; j0 += s) {
      for (std::size_t k = 0; k < s / 2; ++k) {
        const double angle = -2 * kPi / double(s) * double(k);
        const double c = js::cos(angle);
        const double n = js::sin(angle);
        const std::size_t j = j0 + k;
        const std::size_t m = j + s / 2;
        const double tr = double(re[m]) * c - double(im[m]) * n;
        const double ti = double(im[m]) * c + double(re[m]) * n;
        // The m entries are written first because they need the old values at j.
        re[m] = float(re[j] - tr);
        im[m] = float(im[j] - ti);
        re[j] = float(re[j] + tr);
        im[j] = float(im[j] + ti);
      }
    }
  }
}

// Divides by the larger part before squaring, so the squares can't overflow. For 3 and 4 the sum
// is 0.5625 + 1, its root 1.25, and the result 5.
double magnitude(double x, double y) {
  const double a = std::abs(x);
  const double b = std::abs(y);
  const double g = std::max(a, b);
  if (g == 0) return 0;
  const double first = (a / g) * (a / g);
  const double second = (b / g) * (b / g);
  // Kahan summation of the two squares.
  double sum = 0;
  double compensation = 0;
  for (double term : {first, second}) {
    const double corrected = term - compensation;
    const double next = sum + corrected;
    compensation = (next - sum) - corrected;
    sum = next;
  }
  return g * std::sqrt(sum);
}

LucidLayer::Analyser::Analyser() {
  for (std::size_t i = 0; i < 1024; ++i) {
    // A Blackman window: 0 at the first sample and 1 at sample 512, which softens the cut at the
    // block's ends.
    window_[i] = float(0.42 - 0.5 * js::cos(2 * kPi * double(i) / 1024) + 0.08 * js::cos(4 * kPi * double(i) / 1024));
  }
}

LucidLayer::AnalysisValues LucidLayer::Analyser::step(const AnalysisInput& in) {
  double dt = started_ ? in.time - lastTime_ : -1;
  lastTime_ = in.time;
  started_ = true;
  // The first call, a step back in time, a gap of more than half a second or a NaN time starts
  // afresh: bands, energy and pulse then jump to their raw values. magnitudes_ still keeps its 0.7
  // share of the old spectrum.
  const bool restart = dt < 0 || dt > 0.5 || std::isnan(dt);
  if (restart) dt = 0;
  // A repeated time skips the spectrum, so the same block isn't blended in twice; smooth then
  // returns the previous values too, as dt is 0.
  if (restart || dt > 0) {
    for (std::size_t i = 0; i < 1024; ++i) {
      // Only the block's own samples: a short block pads the window's start with zeros.
      const std::ptrdiff_t index = std::ptrdiff_t(in.count) - 1024 + std::ptrdiff_t(i);
      double x = index >= 0 && in.samples != nullptr ? double(in.samples[index]) : 0.0;
      if (!std::isfinite(x)) x = 0;
      real_[i] = float(double(window_[i]) * x);
      imag_[i] = 0;
    }
    fft1024(real_, imag_);
    for (std::size_t k = 0; k < 512; ++k) {
      const double m = 0.7 * double(magnitudes_[k]) + 0.30000000000000004 * (magnitude(real_[k], imag_[k]) * 0x1p-10);
      magnitudes_[k] = float(m);
      // Maps -100 dB to 0 and -30 dB to 255. A magnitude of 0.001 is -60 dB and gives 145. The
      // small addend keeps the logarithm of silence finite.
      const double db = std::floor((20 * js::log10(double(magnitudes_[k]) + 1e-12) + 100) * 255 / 70);
      byteSpectrum_[k] = std::isnan(db) ? 0.0f : float(std::clamp(db, 0.0, 255.0));
    }
  }
  const double binHz = in.sampleRate * 0x1p-10;
  auto sumBins = [&](std::int32_t lo, std::int32_t hi) {
    double sum = 0;
    for (std::int32_t k = lo; k < hi; ++k) sum += byteSpectrum_[static_cast<std::size_t>(k)];
    return sum;
  };
  auto smooth = [&](double previous, double raw, double tau) {
    // Moves towards raw by 1 - exp(-dt / tau), about 63% when dt equals tau, so the speed doesn't
    // depend on the frame rate.
    return restart ? raw : previous - js::expm1(-dt / tau) * (raw - previous);
  };
  // Sixteen bands with equal frequency ratios run from 35 Hz to 14 kHz. At 48 kHz a bin is 46.875
  // Hz wide, so band 0 covers only bin 1. Bin 0, the constant part, is left out, and a band
  // starting beyond bin 511 reads 0.
  for (int b = 0; b < 16; ++b) {
    const std::int32_t lo =
        std::max(1, core::saturatingCast<std::int32_t>(std::floor(35 * js::pow(400, b * 0.0625) / binHz)));
    const std::int32_t hi = std::min(
        512,
        std::max(lo + 1, core::saturatingCast<std::int32_t>(std::ceil(35 * js::pow(400, (b + 1) * 0.0625) / binHz))));
    double raw = lo < hi ? sumBins(lo, hi) / (hi - lo) / 255 : 0;
    raw = std::isfinite(raw) ? std::clamp(raw, 0.0, 1.0) : 0;
    const double previous = bands_[b];
    // Rises quickly and falls slowly, so short hits stay visible.
    bands_[b] = float(smooth(previous, raw, raw > previous ? 0.055 : 0.28));
  }
  const std::int32_t lo = std::max(1, core::saturatingCast<std::int32_t>(std::floor(30 / binHz)));
  const std::int32_t hi = std::min(512, core::saturatingCast<std::int32_t>(std::ceil(250 / binHz)));
  const double rawEnergy = lo < hi ? sumBins(lo, hi) / (hi - lo) / 255 : 0;
  energy_ = smooth(energy_, rawEnergy, 0.24);

  const double u = in.beatKnown ? in.beat : in.tempo * in.time / 60;
  // The pulse is 1 on the beat and about 0.03 halfway to the next; before beat 0 there is none.
  const double rawPulse = u < 0 ? 0 : js::exp(-7 * frac(u));
  pulse_ = smooth(pulse_, rawPulse, 0.16);
  const double beatCount = std::max(u, 0.0);
  // In beat-driven mode the clock alternates within each beat between 0.2 and 1.8 times its normal
  // speed. It never runs backwards and gains one beat per beat, so it keeps up with the track.
  const double base =
      in.beatDriven ? ((std::abs(frac(beatCount + 0.15) - 0.5) + 0.5) * 0.8 + beatCount) * 60 / std::max(in.tempo, 1.0)
                    : in.time;
  AnalysisValues values;
  values.time = std::max(base, 0.0) * 0.9;
  values.pulse = pulse_ * 0.75;
  values.energy = energy_;
  values.bands = bands_;
  values.beatCount = beatCount;
  values.tempo = in.tempo;
  values.trackTime = in.trackTime;
  return values;
}

// Finds the zoom at which every scene's anchor has enough room around it, never less than 2.8. An
// anchor 0.1 from the image's edge needs 0.72 / 0.099, about 7.3.
double LucidLayer::portalMaxZoom(const LucidPortal& portal) {
  double Z = 2.8;
  for (const PortalScene& scene : portal.scenes) {
    const double d =
        std::min({scene.anchorX - 0.001, 0.999 - scene.anchorX, scene.anchorY - 0.001, 0.999 - scene.anchorY});
    double z = std::max(0.72 / d, 2.8);
    const std::size_t n = scene.points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& [x0, y0] = scene.points[i];
      const auto& [x1, y1] = scene.points[(i + 1) % n];
      const double dx = x1 - x0;
      const double dy = y1 - y0;
      const double length = magnitude(dx, dy);
      // cross divided by length is the anchor's distance from this contour edge. The zoom has to
      // be large enough for a square of half side 0.72 * scale / z around the anchor to stay
      // inside the edge, with a margin of 0.022 * scale. The floor of 1e-8 avoids dividing by zero
      // or less.
      const double cross = std::abs((scene.anchorY - y0) * dx - (scene.anchorX - x0) * dy);
      const double e =
          0.72 * scene.scale * (std::abs(dx) + std::abs(dy)) / std::max(1e-8, cross - 0.022 * scene.scale * length);
      z = std::max(z, e);
    }
    Z = std::max(Z, z);
  }
  return Z;
}

LucidLayer::PortalBlock LucidLayer::portalView(const LucidPortal& portal, double time, double aspect) {
  PortalBlock block;
  const auto& scenes = portal.scenes;
  if (scenes.size() != 4) return block;
  // The share of the image visible on each axis when it fills the frame: a square image in a 16:9
  // frame shows all its width and 0.5625 of its height.
  const double rx = std::min(1.0, aspect / portal.imageAspect);
  const double ry = std::min(1.0, portal.imageAspect / aspect);
  const double Z = portalMaxZoom(portal);
  const double L = js::log(Z);
  std::array<double, 4> lengths{};
  double S = 0;
  for (int k = 0; k < 4; ++k) {
    lengths[k] = -js::log(scenes[k].scale);
    S += lengths[k];
  }
  // a is the logarithm of the zoom. The opening runs from zoom 1 to Z while a is below L;
  // afterwards scene k takes -log(scale) of it, so a scale of 0.1 lasts 2.3, and the four scenes
  // repeat every S.
  const double a = std::max(time, 0.0) * 0.24;
  double t = std::fmod(std::max(a - L, 0.0), S);
  int i = 0;
  while (i < 3 && t >= lengths[i]) {
    t -= lengths[i];
    ++i;
  }
  // Within a scene the zoom goes from Z to Z / scale, then falls back to Z as the next scene takes
  // over. Both branches give Z at a = L, so there is no jump.
  const double f = a < L ? js::exp(a) : js::exp(t) * Z;
  const double v = std::min(a / L, 1.0);
  const double s = (3 - 2 * v) * v * v;
  const double p = 7 * scenes[0].anchorY + 13 * scenes[0].anchorX;
  const double sx = 0.18 * js::sin(2.1 * a + p);
  const double sy = 0.14 * js::sin(1.37 * a + 0.63 * p);
  // During the opening the centre glides from a position where the whole view fits towards the
  // anchor. The last clamp keeps the view inside the image at any zoom; at zoom 1 with a full
  // range it can only be 0.5.
  auto centre = [&](double origin, double range, double sway) {
    if (a < L) {
      const double c = std::max(std::min(origin, 1 - range / 2), range / 2);
      origin += (c - origin) * (1 - s) / f;
    }
    const double h = range / (2 * f);
    return std::max(std::min(origin + sway * s * range / f, 1 - h), h);
  };
  block.centerX = centre(scenes[i].anchorX, rx, sx);
  block.centerY = centre(1 - scenes[i].anchorY, ry, sy);
  block.zoom = f;
  block.imageAspect = portal.imageAspect;
  block.current = i;
  for (int j = 0; j < 4; ++j) {
    // Entry 0 is the current scene and the others follow in zoom order, wrapping round. Vertical
    // coordinates are flipped to 1 - y throughout the block.
    const PortalScene& w = scenes[(i + j) % 4];
    const float anchorY = float(1 - w.anchorY);
    const std::array<float, 4> window = {float(w.anchorX), anchorY, float(w.scale), float(w.oval)};
    std::copy(window.begin(), window.end(), block.windows.begin() + 4 * j);
    for (int k = 0; k < 4; ++k) block.tiles[4 * j + k] = float(w.tile[k]);
    block.entries[2 * j] = float(w.anchorX);
    block.entries[2 * j + 1] = anchorY;
    const std::array<float, 4> mask = {float(w.feather), -1, 0, 0.28f};
    std::copy(mask.begin(), mask.end(), block.masks.begin() + 4 * j);
    if (w.points.empty()) continue;
    double minX = w.points[0].first, maxX = minX, minY = 1 - w.points[0].second, maxY = minY;
    for (const auto& [x, y] : w.points) {
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, 1 - y);
      maxY = std::max(maxY, 1 - y);
    }
    const std::array<float, 4> bounds = {float(minX), float(minY), float(maxX), float(maxY)};
    std::copy(bounds.begin(), bounds.end(), block.bounds.begin() + 4 * j);
    for (std::size_t k = 0; k < 12; ++k) {
      // Each scene has 12 contour slots: a shorter contour repeats its last point, and points past
      // the twelfth are left out.
      const auto& [x, y] = w.points[std::min(k, w.points.size() - 1)];
      block.contours[2 * (12 * j + k)] = float(x);
      block.contours[2 * (12 * j + k) + 1] = float(1 - y);
    }
  }
  return block;
}

}  // namespace tessaro::audio_engine::video
