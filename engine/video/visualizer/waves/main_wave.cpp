/*
 * Builds the main waveform in one of eight modes and draws it as a line or dots. prepare reads the
 * preset variables, and generate smooths both channels, has generateMode lay out the current mode
 * and, during a preset change, the old one, then blends the two, flips y and smooths the line.
 * prepare passes the result to a MainWaveDrawData, and draw uploads and draws from it. The lines,
 * counts and alphas are members shared by these steps, so generate resets the counts before any
 * mode is laid out.
 */
#include "engine/video/visualizer/waves/main_wave.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"
#include "engine/video/visualizer/waves/wave_points.h"

namespace tessaro::audio_engine::video::bc {
namespace {

namespace js = core::jsmath;
// Marks a number that has no value: an element outside an array, or a count that was not computed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

const char* const kVertex =
    "\n#version 300 es\n"
    "in vec3 aPos;\n"
    "uniform vec2 thickOffset;\n"
    "void main(void) {\n"
    "gl_Position = vec4(aPos + vec3(thickOffset, 0.0), 1.0);\n"
    "}\n";

const char* const kFragment =
    "\n#version 300 es\n"
    "precision @PRECISION@ float;\n"
    "precision highp int;\n"
    "precision mediump sampler2D;\n"
    "out vec4 fragColor;\n"
    "uniform vec4 u_color;\n"
    "void main(void) {\n"
    "fragColor = u_color;\n"
    "}\n";

// A plain array read: NaN outside it, as an undefined element.
double at(const std::vector<double>& values, double index) {
  return jsmath::isIndexBelow(index, values.size()) ? values[static_cast<std::size_t>(index)] : kNaN;
}

// Lines are flat x, y, z triples, with axis 0 for x and 1 for y: the y of point 5 is element 16.
double pointAt(const std::vector<float>& line, double point, int axis) { return readFloatAt(line, point * 3 + axis); }

void setPoint(std::vector<float>& line, double point, double x, double y) {
  writeFloatAt(line, point * 3, x);
  writeFloatAt(line, point * 3 + 1, y);
  writeFloatAt(line, point * 3 + 2, 0);
}

// Mixes `source`, stretched to the point count of `target`, into `target` in place. Point i takes
// the source at (i + offset) * ratio, interpolated between the two nearest points: with a ratio of
// 1.5, point 3 reads position 4.5, halfway between points 4 and 5. `keep` weighs the source and
// `mix` the target. The callers build the ratio from the source count minus 1, so a + 1 stays
// inside the source.
void blendWith(std::vector<float>& target, const std::vector<float>& source, double count, double offset, double ratio,
               double mix, double keep) {
  for (double i = 0; i < count; ++i) {
    const double p = (i + offset) * ratio;
    const double a = std::floor(p);
    const double f = p - a;
    const double sx = (1 - f) * pointAt(source, a, 0) + pointAt(source, a + 1, 0) * f;
    const double sy = pointAt(source, a + 1, 1) * f + (1 - f) * pointAt(source, a, 1);
    setPoint(target, i, sx * keep + pointAt(target, i, 0) * mix, sy * keep + pointAt(target, i, 1) * mix);
  }
}

void negateY(std::vector<float>& line, double count) {
  for (double j = 0; j < count; ++j) writeFloatAt(line, j * 3 + 1, -readFloatAt(line, j * 3 + 1));
}

bool notZero(double value) { return value != 0; }  // NaN counts as not 0

}  // namespace

// Scales signed bytes to about -1 to 1 times waveScale and lets each output lean on the previous
// one. With waveScale 1 and smoothing 0.75, the samples 64, 0 become 0.5, 0.375. The first sample
// has no predecessor and is only scaled.
std::vector<double> smoothSamples(std::span<const std::int8_t> samples, double waveScale, double waveSmoothing) {
  std::vector<double> out(samples.size());
  const double scale = waveScale * (1.0 / 128);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i] = i == 0 ? samples[0] * scale : waveSmoothing * out[i - 1] + samples[i] * ((1 - waveSmoothing) * scale);
  }
  return out;
}

MainWave::MainWave(RendererHost& host, const RendererSizes& sizes)
    : host_(host),
      texsizeX_(sizes.texsizeX),
      texsizeY_(sizes.texsizeY),
      aspectx_(sizes.aspectx),
      aspecty_(sizes.aspecty),
      line1_(kPoints * 3, 0.0f),
      line2_(kPoints * 3, 0.0f),
      prevLine1_(kPoints * 3, 0.0f),
      prevLine2_(kPoints * 3, 0.0f),
      smoothed1_(kSmoothedPoints * 3, 0.0f),
      smoothed2_(kSmoothedPoints * 3, 0.0f),
      count_(kNaN),
      prevCount_(kNaN),
      smoothedCount_(kNaN),
      currentAlpha_(kNaN),
      prevAlpha_(kNaN) {
  const std::string precision = host_.fragmentPrecision();
  program_ = host_.cachedProgram(fillTemplate(kVertex, precision, "", ""), fillTemplate(kFragment, precision, "", ""));
  const auto& gl = host_.gl();
  aPos_ = gl.glGetAttribLocation(program_, "aPos");
  uColor_ = gl.glGetUniformLocation(program_, "u_color");
  thickOffset_ = gl.glGetUniformLocation(program_, "thickOffset");
  buffer_ = host_.createBuffer();
}

// The list fills Values by position, so its order must match the order of the fields in that
// struct.
MainWave::Values MainWave::read(EquationRunner& runner, const Object& values) {
  const auto get = [&](const char* name) { return values.get(runner.preset->variables.slotOf(name)); };
  return {get("wave_a"),
          get("bass"),
          get("mid"),
          get("treb"),
          get("wave_mode"),
          get("old_wave_mode"),
          get("wave_x"),
          get("wave_y"),
          get("wave_mystery"),
          get("modwavealphabyvolume"),
          get("modwavealphastart"),
          get("modwavealphaend"),
          get("time"),
          get("wave_scale"),
          get("wave_smoothing"),
          get("wave_r"),
          get("wave_g"),
          get("wave_b"),
          get("wave_brighten"),
          get("wave_thick"),
          get("wave_dots"),
          get("additivewave")};
}

// Lays out one mode into the current or the previous lines and stores its count and alpha
// alongside. The point total comes from l, and reads beyond the end of either channel give NaN.
// Mode 7 is the one that writes line2.
void MainWave::generateMode(double mode, bool current, const std::vector<double>& l, const std::vector<double>& r,
                            const Values& v) {
  auto& line1 = current ? line1_ : prevLine1_;
  auto& line2 = current ? line2_ : prevLine2_;
  const double n = static_cast<double>(l.size());
  const double half = std::floor(n * 0.5);
  // Moves the centre from 0 to 1 into clip space, so wave_x = 0.5 gives 0.
  const double wx = v.wave_x * 2 - 1;
  const double wy = v.wave_y * 2 - 1;
  double mystery = v.wave_mystery;
  // For these modes a value outside -1 to 1 is wrapped back into range: 1.5 gives m = 1.25, of
  // which the fraction 0.25 becomes -0.5.
  if ((mode == 0 || mode == 1 || mode == 4) && (mystery < -1 || mystery > 1)) {
    const double m = mystery * 0.5 + 0.5;
    mystery = std::fabs(m - std::floor(m)) * 2 - 1;
  }
  const int size = texsizeX_ < 1024 ? 0 : texsizeX_ < 2048 ? 1 : 2;
  const double smallFactor[] = {0.09, 0.11, 0.13};
  const double trebFactor[] = {0.15, 0.22, 0.33};
  const double vol = (v.bass + v.mid + v.treb) / 3;
  const double third = texsizeX_ / 3;
  double alpha = v.wave_a;
  // Both stay NaN when the mode matches no branch, as with -1 from a negative wave_mode. Then no
  // point is written and alpha remains wave_a.
  double count = kNaN;
  double factor = kNaN;
  if (mode == 0) {
    factor = 1;
    // One point more than half the samples, because the last point repeats the first to close the
    // ring.
    count = half + 1;
  } else if (mode == 1) {
    factor = 1.25;
    count = half;
  } else if (mode == 2) {
    factor = smallFactor[size];
    count = n;
  } else if (mode == 3) {
    // Opacity follows the square of the treble, so this mode fades out when there is none.
    factor = v.treb * v.treb * trebFactor[size] * 1.3;
    count = n;
  } else if (mode == 4) {
    factor = 1;
    // Limits the points to a third of the texture width: 1024 pixels allow 341.
    count = n > third ? std::floor(third) : n;
  } else if (mode == 5) {
    factor = smallFactor[size];
    count = n;
  } else if (mode == 6 || mode == 7) {
    factor = 1;
    count = half > third ? std::floor(third) : half;
  }
  if (!std::isnan(factor)) {
    alpha *= factor;
    if (v.modwavealphabyvolume > 0) {
      // Maps the volume linearly between start and end: with 0.5 and 1.5, a volume of 1 halves the
      // alpha. The clamp below catches volumes outside that span.
      alpha *= (vol - v.modwavealphastart) / (v.modwavealphaend - v.modwavealphastart);
    }
    alpha = jsmath::min(1, jsmath::max(0, alpha));
  }

  if (mode == 0) {
    const double last = count - 1;
    // Takes the samples from the middle: for n = 512 the count is 257 and the offset 127.
    const double offset = std::floor((n - count) * 0.5);
    for (double j = 0; j < last; ++j) {
      double rr = at(r, j + offset) * 0.4 + 0.5 + mystery;
      // The first tenth of the ring fades from the samples that follow the end of the ring to its
      // own. With n = 512, point 255 reads sample 382 and point 0 reads sample 384, so the two
      // ends meet without a jump.
      if (j < count / 10) {
        const double t = 0.5 - js::cos(j / (count * 0.1) * kPi) * 0.5;
        rr = (1 - t) * (at(r, j + count + offset) * 0.4 + 0.5 + mystery) + t * rr;
      }
      // One full turn over the points, rotated slowly by time. The last point is not computed but
      // copied from the first after the loop.
      const double a = j * (1 / last) * 2 * kPi + v.time * 0.2;
      setPoint(line1, j, js::cos(a) * rr * aspecty_ + wx, js::sin(a) * rr * aspectx_ + wy);
    }
    setPoint(line1, last, pointAt(line1, 0, 0), pointAt(line1, 0, 1));
  } else if (mode == 1) {
    for (double j = 0; j < count; ++j) {
      // The right channel sets the radius, while the left one, read 32 samples later, swings the
      // angle by up to a quarter turn per unit.
      const double rr = at(r, j) * 0.43 + 0.53 + mystery;
      const double a = at(l, j + 32) * 0.5 * kPi + v.time * 2.3;
      setPoint(line1, j, js::cos(a) * rr * aspecty_ + wx, js::sin(a) * rr * aspectx_ + wy);
    }
  } else if (mode == 2 || mode == 3) {
    for (double j = 0; j < count; ++j) {
      // Plots one channel against the other. The left index wraps, so with n = 512 point 500 reads
      // sample 20.
      setPoint(line1, j, at(r, j) * aspecty_ + wx, at(l, std::fmod(j + 32, n)) * aspectx_ + wy);
    }
  } else if (mode == 4) {
    const double offset = std::floor((n - count) * 0.5);
    // The weight runs from 0.45 at mystery = -1 to 0.95 at mystery = 1; a higher weight makes the
    // curve keep its direction for longer.
    const double w = (mystery * 0.5 + 0.5) * 0.5 + 0.45;
    for (double j = 0; j < count; ++j) {
      double x = (j + j) * (1 / count) + (wx - 1) + at(r, std::fmod(j + 25 + offset, n)) * 0.44;
      double y = at(l, j + offset) * 0.47 + wy;
      // Pulls the point towards the straight continuation of the two points before it, so the loop
      // has to run upwards and starts this at the third point.
      if (j > 1) {
        x = (2 * pointAt(line1, j - 1, 0) - pointAt(line1, j - 2, 0)) * w + x * (1 - w);
        y = (2 * pointAt(line1, j - 1, 1) - pointAt(line1, j - 2, 1)) * w + y * (1 - w);
      }
      setPoint(line1, j, x, y);
    }
  } else if (mode == 5) {
    const double cr = js::cos(v.time * 0.3);
    const double sr = js::sin(v.time * 0.3);
    for (double j = 0; j < count; ++j) {
      // Combines each sample with the one 32 places later, wrapped at the end, into the products p
      // and q; the point (p, q) is then rotated by an angle that grows with time.
      const double k = std::fmod(j + 32, n);
      const double p = at(l, k) * at(r, j) + at(r, k) * at(l, j);
      const double q = at(r, j) * at(r, j) - at(l, k) * at(l, k);
      setPoint(line1, j, (p * cr - q * sr) * (wx + aspecty_), (wy + aspectx_) * (p * sr + q * cr));
    }
  } else if (mode == 6 || mode == 7) {
    const double offset = std::floor((n - count) * 0.5);
    const double a = mystery * kPi / 2;
    const double c = js::cos(a), s = js::sin(a), c2 = js::cos(a + kPi / 2), s2 = js::sin(a + kPi / 2);
    // A straight line at angle a, shifted sideways by wx and reaching 3 units either way from its
    // middle. With mystery = 0 it is horizontal at height wx, from x = -3 to 3.
    double ends[2][2] = {{c2 * wx - c * 3, s2 * wx - s * 3}, {c2 * wx + c * 3, s2 * wx + s * 3}};
    for (int e = 0; e < 2; ++e) {
      double* end = ends[e];
      const double* other = ends[1 - e];
      // Moves an end along the line until the given axis meets the bound, keeping the slope. The
      // horizontal line above is cut to x = -1.1 and 1.1, so its ends lie just outside the visible
      // area.
      const auto clip = [&](int axis, double bound) {
        const double t = (bound - other[axis]) / (end[axis] - other[axis]);
        end[0] = other[0] + (end[0] - other[0]) * t;
        end[1] = other[1] + (end[1] - other[1]) * t;
      };
      if (end[0] > 1.1) clip(0, 1.1);
      if (end[0] < -1.1) clip(0, -1.1);
      if (end[1] > 1.1) clip(1, 1.1);
      if (end[1] < -1.1) clip(1, -1.1);
    }
    const double x0 = ends[0][0], y0 = ends[0][1], x1 = ends[1][0], y1 = ends[1][1];
    const double dx = (x1 - x0) / count;
    const double dy = (y1 - y0) / count;
    // The direction at right angles to the line, along which the samples push the points.
    const double pa = js::atan2(dy, dx) + kPi / 2;
    const double pc = js::cos(pa), ps = js::sin(pa);
    if (mode == 6) {
      for (double j = 0; j < count; ++j) {
        const double value = at(l, j + offset);
        setPoint(line1, j, j * dx + x0 + pc * 0.25 * value, j * dy + y0 + ps * 0.25 * value);
      }
    } else {
      // wy * 0.5 + 0.5 is wave_y again, so wave_y = 0.5 places the left channel 0.25 to one side
      // and the right channel 0.25 to the other.
      const double sep = js::pow(wy * 0.5 + 0.5, 2);
      for (double j = 0; j < count; ++j) {
        const double u = at(l, j + offset) * 0.25 + sep;
        setPoint(line1, j, u * pc + j * dx + x0, j * dy + y0 + u * ps);
      }
      for (double j = 0; j < count; ++j) {
        const double u = at(r, j + offset) * 0.25 - sep;
        setPoint(line2, j, u * pc + j * dx + x0, j * dy + y0 + u * ps);
      }
    }
  }
  if (current) {
    count_ = count;
    currentAlpha_ = alpha;
  } else {
    prevCount_ = count;
    prevAlpha_ = alpha;
  }
  // Holds the alpha of whichever mode was laid out last, so after a blend generate has to replace
  // it with the mixed value.
  alpha_ = alpha;
}

// Returns false, leaving the lines and counts of the last frame, when there is no audio, the
// volume is -0.01 or lower, or the wave is nearly transparent. The negated test also refuses NaN
// values.
bool MainWave::generate(bool blending, double blendProgress, std::span<const std::int8_t> left,
                        std::span<const std::int8_t> right, const Values& v) {
  const double vol = (v.bass + v.mid + v.treb) / 3;
  if (!(vol > -0.01 && v.wave_a > 0.001 && !left.empty())) return false;
  const auto l = smoothSamples(left, v.wave_scale, v.wave_smoothing);
  const auto r = smoothSamples(right, v.wave_scale, v.wave_smoothing);
  // Modes repeat every eight, so 9.6 becomes 1. The old mode goes through the same steps so that
  // the two can be compared.
  const double newMode = std::fmod(std::floor(v.wave_mode), 8);
  const double oldMode = std::fmod(std::floor(v.old_wave_mode), 8);
  count_ = 0;
  // Zero means that no old mode is being blended; the tests for a positive count further down rely
  // on it.
  prevCount_ = 0;
  generateMode(newMode, true, l, r, v);
  if (blending && !(newMode == oldMode)) generateMode(oldMode, false, l, r, v);

  // Eases the change with a cosine: progress 0, 0.5 and 1 give 0, 0.5 and 1, with a slow start and
  // end.
  const double mix = 0.5 - js::cos(blendProgress * kPi) * 0.5;
  const double keep = 1 - mix;
  if (prevCount_ > 0) alpha_ = keep * prevAlpha_ + mix * currentAlpha_;
  red_ = jsmath::min(1, jsmath::max(0, v.wave_r));
  green_ = jsmath::min(1, jsmath::max(0, v.wave_g));
  blue_ = jsmath::min(1, jsmath::max(0, v.wave_b));
  if (notZero(v.wave_brighten)) {
    // Scales the colour until its strongest channel is 1 while keeping the hue: 0.2, 0.4, 0.1
    // become 0.5, 1, 0.25. The threshold keeps near-black from being divided by almost nothing.
    const double m = jsmath::max(jsmath::max(red_, green_), blue_);
    if (m > 0.01) {
      red_ /= m;
      green_ /= m;
      blue_ /= m;
    }
  }
  const double nc = count_;
  const double pc = prevCount_;
  if (pc > 0) {
    if (newMode == 7) {
      // The single old line is shared between two new ones: line1_ takes its first half and
      // line2_, through the offset nc, its second half.
      const double ratio = (pc - 1) / (nc * 2);
      blendWith(line1_, prevLine1_, nc, 0, ratio, mix, keep);
      blendWith(line2_, prevLine1_, nc, nc, ratio, mix, keep);
    } else if (oldMode == 7) {
      // The two old lines are each matched with half of the new one. blendWith changes just the
      // first h points of line1_, so the loop below still finds the second half unblended.
      const double h = nc * 0.5;
      const double ratio = (pc - 1) / h;
      blendWith(line1_, prevLine1_, h, 0, ratio, mix, keep);
      for (double j = 0; j < h; ++j) {
        const double p = j * ratio;
        const double a = std::floor(p);
        const double f = p - a;
        const double ox = pointAt(prevLine2_, a, 0) * (1 - f) + pointAt(prevLine2_, a + 1, 0) * f;
        const double oy = pointAt(prevLine2_, a, 1) * (1 - f) + pointAt(prevLine2_, a + 1, 1) * f;
        setPoint(line2_, j, pointAt(line1_, j + h, 0) * mix + ox * keep, pointAt(line1_, j + h, 1) * mix + oy * keep);
      }
    } else {
      blendWith(line1_, prevLine1_, nc, 0, (pc - 1) / nc, mix, keep);
    }
  }
  // The flip waits until here because the layout and the blending both work on unflipped points,
  // and the old lines are never flipped. Smoothing then reads the final positions.
  negateY(line1_, nc);
  smoothedCount_ = nc * 2 - 1;
  smoothWavePoints(line1_, smoothed1_, nc, false);
  if (newMode == 7 || oldMode == 7) {
    negateY(line2_, nc);
    smoothWavePoints(line2_, smoothed2_, nc, false);
  }
  return true;
}

// `drawn` is written on each call, the other fields just when there is a wave, so a reader must
// test it first.
void MainWave::prepare(bool blending, double blendProgress, std::span<const std::int8_t> left,
                       std::span<const std::int8_t> right, EquationRunner& runner, const Object& values,
                       MainWaveDrawData& out) {
  const auto v = read(runner, values);
  out.drawn = generate(blending, blendProgress, left, right, v);
  if (!out.drawn) return;
  out.line1 = smoothed1_;
  out.red = red_;
  out.green = green_;
  out.blue = blue_;
  out.alpha = alpha_;
  out.pointCount = smoothedCount_;
  // Dots count as thick too, so each is drawn four times, one pixel apart.
  out.thick = notZero(v.wave_thick) || notZero(v.wave_dots);
  out.dots = notZero(v.wave_dots);
  out.additive = notZero(v.additivewave);
  out.secondLine = std::fmod(std::floor(v.wave_mode), 8) == 7;
  // line2 is filled for mode 7 alone; with other modes it keeps what it held, and secondLine tells
  // draw to leave it out.
  if (out.secondLine) out.line2 = smoothed2_;
}

// Both lines go through the same buffer. The second upload may replace the first because GL
// carries out the draw calls already issued with the data they were given.
void MainWave::drawLine(const std::vector<float>& line, const MainWaveDrawData& data) {
  const auto& gl = host_.gl();
  gl.glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(line.size() * sizeof(float)), line.data(), GL_STATIC_DRAW);
  if (aPos_ >= 0) {
    gl.glVertexAttribPointer(static_cast<GLuint>(aPos_), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.glEnableVertexAttribArray(static_cast<GLuint>(aPos_));
  }
  host_.uniform4f(uColor_, data.red, data.green, data.blue, data.alpha);
  gl.glBlendFunc(GL_SRC_ALPHA, data.additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
  const GLenum primitive = data.dots ? GL_POINTS : GL_LINE_STRIP;
  // One pixel is 2 / texsize in clip space, which spans 2 units; at a width of 1024 that is about
  // 0.00195.
  const double offsets[4][2] = {{0, 0}, {2 / texsizeX_, 0}, {0, 2 / texsizeY_}, {2 / texsizeX_, 2 / texsizeY_}};
  const int passes = data.thick ? 4 : 1;
  // Never more vertices than the uploaded line holds.
  const auto vertices =
      std::min<std::int64_t>(jsmath::toUint32(data.pointCount), static_cast<std::int64_t>(line.size() / 3));
  for (int pass = 0; pass < passes; ++pass) {
    host_.uniform2f(thickOffset_, offsets[pass][0], offsets[pass][1]);
    gl.glDrawArrays(primitive, 0, static_cast<GLsizei>(vertices));
  }
}

void MainWave::draw(const MainWaveDrawData& data) {
  if (!data.drawn) return;
  // The program has to be current before drawLine sets its uniforms, since they go to the program
  // in use.
  host_.gl().glUseProgram(program_);
  drawLine(data.line1, data);
  if (data.secondLine) drawLine(data.line2, data);
}

}  // namespace tessaro::audio_engine::video::bc
