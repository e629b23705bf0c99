/*
 * Draws the shapes that SpectrumGeometry computes for the current frame. draw copies the scene's
 * settings and the target's size into the geometry, builds it, and then takes two paths: polygons
 * are rendered into a band of rows and copied to the frame, while strokes are blended straight
 * onto the frame. Both paths pack their data into the same instance buffer, so each clears it
 * first. setUp has to succeed before draw, which relies on both quads.
 */
#include "engine/video/layers/overlay/spectrum_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/checked_conversions.h"
#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// Two attributes carry the four points, and the fourth colour component carries the corner count.
// Quad corners 2 and 3 take points 3 and 2, because the unit quad counts row by row while the
// polygon follows its outline; without the swap the shape would cross itself. For a triangle both
// corners use point 2, and the surplus area collapses.
constexpr const char* kPolygonVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
layout(location = 1) in vec4 a_p01;
layout(location = 2) in vec4 a_p23;
layout(location = 3) in vec4 a_color;
uniform vec2 u_size;
uniform vec2 u_origin;
out vec3 v_color;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() {
  int corner = int(a_corner.x + 2.0 * a_corner.y);
  vec2 p = corner == 0 ? a_p01.xy : corner == 1 ? a_p01.zw : corner == 2 && a_color.w > 3.5 ? a_p23.zw : a_p23.xy;
  v_color = a_color.rgb;
  gl_Position = clipOf(p - u_origin);
}
)";

// Writes opaque colour without coverage of its own; smooth edges depend on the band's
// multisampling.
constexpr const char* kPolygonFragment = R"(#version 300 es
precision highp float;
in vec3 v_color;
out vec4 o_color;
void main() { o_color = vec4(v_color, 1.0); }
)";

// Spans the segment's bounding box widened by the half width, plus a pixel on each side so that
// the soft edge is not cut off.
constexpr const char* kStrokeVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
layout(location = 1) in vec4 a_segment;
layout(location = 2) in float a_halfWidth;
uniform vec2 u_size;
out vec4 v_segment;
out float v_halfWidth;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() {
  vec2 lo = min(a_segment.xy, a_segment.zw) - a_halfWidth;
  vec2 hi = max(a_segment.xy, a_segment.zw) + a_halfWidth;
  v_segment = a_segment;
  v_halfWidth = a_halfWidth;
  gl_Position = clipOf(mix(floor(lo) - 1.0, ceil(hi) + 1.0, a_corner));
}
)";

// Measures the distance to the nearest point of the segment; clamping t to 0..1 gives the round
// caps. With a half width of 10, coverage is 0.5 at distance 10 and reaches 0 at 10.5. A segment
// of zero length is drawn as a dot only if u_dots is not zero.
constexpr const char* kStrokeFragment = R"(#version 300 es
precision highp float;
uniform vec2 u_size;
uniform float u_dots;
in vec4 v_segment;
in float v_halfWidth;
out vec4 o_color;
vec2 canvasPixel() { return vec2(gl_FragCoord.x, u_size.y - gl_FragCoord.y); }
void main() {
  vec2 p = canvasPixel();
  vec2 a = v_segment.xy;
  vec2 e = v_segment.zw - a;
  float lengthSquared = dot(e, e);
  if (lengthSquared == 0.0 && u_dots == 0.0) discard;
  float t = lengthSquared > 0.0 ? clamp(dot(p - a, e) / lengthSquared, 0.0, 1.0) : 0.0;
  float coverage = clamp(v_halfWidth + 0.5 - distance(p, a + t * e), 0.0, 1.0);
  if (coverage <= 0.0) discard;
  o_color = vec4(coverage);
}
)";

}  // namespace

SpectrumLayer::~SpectrumLayer() {
  // Once setUp has run, a program that was never made is still 0, which glDeleteProgram ignores.
  if (gl_ == nullptr) return;
  gl_->glDeleteProgram(polygonProgram_);
  gl_->glDeleteProgram(strokeProgram_);
}

bool SpectrumLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  portrait_ = setup.spec->portrait;
  hasGlobalText_ = !setup.spec->globalText.empty();
  // The chain stops at the first failure, and the quads are created only after all three steps
  // succeed.
  if (!makeProgram(*gl_, kPolygonVertex, kPolygonFragment, "spectrum", polygonProgram_, error) ||
      !makeProgram(*gl_, kStrokeVertex, kStrokeFragment, "spectrum strokes", strokeProgram_, error) ||
      !band_.setUp(setup, error)) {
    return false;
  }
  polygonQuad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{4, 4, 4});
  strokeQuad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{4, 1});
  return true;
}

bool SpectrumLayer::drawsBackground(const SceneState& scene) const {
  return scene.settings != nullptr && !scene.settings->spectrumAnalyzerStyle.empty();
}

std::unique_ptr<LayerFrame> SpectrumLayer::prepareFrame(const SceneState&, const FrameInputs&) { return nullptr; }

void SpectrumLayer::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  // Dereferenced without a check, so draw may only be called for scenes with settings, as
  // drawsBackground tests.
  const SettingsRecord& settings = *context.scene->settings;
  geometry_.mode = settings.spectrumAnalyzerStyle;
  geometry_.position = settings.trackInformationPosition;
  geometry_.hasGlobalText = hasGlobalText_;
  geometry_.width = static_cast<int>(context.target->width());
  geometry_.height = static_cast<int>(context.target->height());
  geometry_.portrait = portrait_;
  geometry_.build(context.inputs->analysis.spectrumLeft, context.inputs->analysis.spectrumRight);
  const int H = geometry_.height;

  if (!geometry_.polygons.empty()) {
    instances_.clear();
    // The infinite start values let the first point set both limits.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const SpectrumPolygon& polygon : geometry_.polygons) {
      for (int i = 0; i < 4; ++i) {
        // A triangle repeats its last point, so each instance keeps the fixed size of 12 floats
        // that the quad's layout expects.
        const auto& point = polygon.points[std::min(i, polygon.corners - 1)];
        instances_.push_back(float(point[0]));
        instances_.push_back(float(point[1]));
        // Uses the value after rounding to float, the same one the shader receives, so that the
        // band's rows fit what is drawn.
        low = std::min(low, double(float(point[1])));
        high = std::max(high, double(float(point[1])));
      }
      for (std::uint8_t channel : polygon.colour) instances_.push_back(channel / 255.0f);
      // Sent as a float; the vertex shader tells 4 from 3 by comparing with 3.5.
      instances_.push_back(float(polygon.corners));
    }
    // Bars of any height: the rows are clamped into the canvas before they become integers.
    const int first = core::saturatingCast<int>(std::clamp(std::floor(low) - 1, 0.0, double(H)));
    // One spare row is kept on each side: with y from 500.4 to 720 on a canvas 720 high, the band
    // covers rows 499 to 720. Shapes wholly outside the canvas clamp to an empty range and are
    // skipped.
    const int end = core::saturatingCast<int>(std::clamp(std::ceil(high) + 1, 0.0, double(H)));
    if (first < end) {
      band_.begin(first, end);
      gl.glUseProgram(polygonProgram_);
      band_.setOrigin(polygonProgram_);
      polygonQuad_->draw(instances_);
      // The multisampled band has to be resolved before its rows can be copied into the frame.
      band_.resolve();
      band_.copyTo(*context.target, first, end);
    }
  }
  // Strokes write white already multiplied by coverage, so they need premultiplied blending.
  enablePremultipliedBlend(gl);
  if (!geometry_.strokes.empty()) {
    instances_.clear();
    for (const SpectrumStroke& stroke : geometry_.strokes) {
      instances_.insert(instances_.end(), {float(stroke.x0), float(stroke.y0), float(stroke.x1), float(stroke.y1),
                                           float(stroke.width / 2)});
    }
    // The polygons above were drawn into the band, so the frame has to be bound again before the
    // strokes.
    context.target->bind();
    gl.glUseProgram(strokeProgram_);
    gl.glUniform2f(gl.glGetUniformLocation(strokeProgram_, "u_size"), float(geometry_.width), float(H));
    // Keeps strokes of zero length, which bottomBars produces for silent bins.
    gl.glUniform1f(gl.glGetUniformLocation(strokeProgram_, "u_dots"), 1.0f);
    strokeQuad_->draw(instances_);
  }
  resetGlState(gl);
}

}  // namespace tessaro::audio_engine::video
