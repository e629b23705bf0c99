/*
 * Turns a frame's audio into a white stroke with a black shadow in several GPU passes. setUp
 * builds the programs, buffers and blur weights once. Each draw then makes the points, uploads
 * them as instances, renders the strokes into a band, blurs the band's alpha along rows into
 * shadow_, blurs that along columns into the target, and puts the line on top. The passes are held
 * to the rows that the line and its shadow can touch. history_ carries over between calls, so draw
 * has to run once per frame, in frame order.
 */
#include "engine/video/layers/overlay/waveform_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/checked_conversions.h"
#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// Each instance is one segment with twelve vertices: 0 to 5 form its rectangle, 6 to 8 fill the
// outer gap at the join with the segment before, and 9 to 11 add the pointed tip. For a
// right-angle turn with d0 = (1, 0) and d1 = (0, 1), turn is 1, side is -1 and ratio is 1.41, so
// the tip lies one half width right and one up. Past a ratio of 10 the join stays flat. Vertices
// without a use stay on a_from and cover nothing.
constexpr const char* kLineVertex = R"(#version 300 es
layout(location = 0) in float a_vertex;
layout(location = 1) in vec2 a_previous;
layout(location = 2) in vec2 a_from;
layout(location = 3) in vec2 a_to;
uniform vec2 u_size;
uniform vec2 u_origin;
uniform float u_halfWidth;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() {
  int v = int(a_vertex);
  vec2 d1 = normalize(a_to - a_from);
  vec2 n1 = vec2(-d1.y, d1.x) * u_halfWidth;
  vec2 p = a_from;
  if (v < 6) {
    vec2 corners[6] = vec2[6](a_from + n1, a_from - n1, a_to + n1, a_to + n1, a_from - n1, a_to - n1);
    p = corners[v];
  } else if (any(notEqual(a_previous, a_from))) {
    vec2 d0 = normalize(a_from - a_previous);
    float turn = d0.x * d1.y - d0.y * d1.x;
    if (turn != 0.0) {
      float side = turn > 0.0 ? -1.0 : 1.0;
      vec2 a = a_from + side * vec2(-d0.y, d0.x) * u_halfWidth;
      vec2 b = a_from + side * n1;
      if (v == 7) p = a;
      if (v == 8) p = b;
      float ratio = inversesqrt((1.0 + dot(d0, d1)) * 0.5);
      if (ratio <= 10.0) {
        vec2 tip = a_from + normalize((a - a_from) + (b - a_from)) * u_halfWidth * ratio;
        if (v == 9) p = a;
        if (v == 10) p = tip;
        if (v == 11) p = b;
      }
    }
  }
  gl_Position = clipOf(p - u_origin);
}
)";

constexpr const char* kWhite = R"(#version 300 es
precision highp float;
out vec4 o_color;
void main() { o_color = vec4(1.0); }
)";

// Sums 23 alpha texels along the row. Texels beyond either side count as zero, so the shadow thins
// out at the canvas edges instead of repeating the border.
constexpr const char* kShadowRows = R"(#version 300 es
precision highp float;
uniform highp sampler2D u_texture;
uniform float u_weights[12];
out vec4 o_color;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 size = textureSize(u_texture, 0);
  float sum = 0.0;
  for (int i = -11; i <= 11; ++i) {
    int x = p.x + i;
    if (x >= 0 && x < size.x) sum += texelFetch(u_texture, ivec2(x, p.y), 0).a * u_weights[abs(i)];
  }
  o_color = vec4(sum);
}
)";

// Finishes the blur along columns from the red channel that the rows pass wrote. The colour is
// black with the sum as alpha, which is already premultiplied.
constexpr const char* kShadowColumns = R"(#version 300 es
precision highp float;
uniform highp sampler2D u_texture;
uniform float u_weights[12];
uniform int u_offset;
out vec4 o_color;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) - ivec2(0, u_offset);
  ivec2 size = textureSize(u_texture, 0);
  float sum = 0.0;
  for (int i = -11; i <= 11; ++i) {
    int y = p.y + i;
    bool inside = y >= 0 && y < size.y && p.x >= 0 && p.x < size.x;
    if (inside) sum += texelFetch(u_texture, ivec2(p.x, y), 0).r * u_weights[abs(i)];
  }
  o_color = vec4(0.0, 0.0, 0.0, sum);
}
)";

}  // namespace

// gl_ is null until setUp runs, so before that there is nothing to delete. After a setUp that
// stopped early some names are still 0, which the GL delete calls ignore.
WaveformLayer::~WaveformLayer() {
  if (gl_ == nullptr) return;
  for (GLuint program : {lineProgram_, rowsProgram_, columnsProgram_}) gl_->glDeleteProgram(program);
  gl_->glDeleteBuffers(1, &vertexBuffer_);
  gl_->glDeleteBuffers(1, &instanceBuffer_);
  gl_->glDeleteVertexArrays(1, &vertexArray_);
  shadow_.release();
}

bool WaveformLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  const GlFunctions& gl = *gl_;
  width_ = setup.spec->encoder.width;
  height_ = setup.spec->encoder.height;
  if (!makeProgram(gl, kLineVertex, kWhite, "waveform", lineProgram_, error) ||
      !makeProgram(gl, kFullScreenVertexShader, kShadowRows, "shadow rows", rowsProgram_, error) ||
      !makeProgram(gl, kFullScreenVertexShader, kShadowColumns, "shadow columns", columnsProgram_, error) ||
      !band_.setUp(setup, error)) {
    return false;
  }
  float vertices[12];
  for (int i = 0; i < 12; ++i) vertices[i] = float(i);
  gl.glGenVertexArrays(1, &vertexArray_);
  gl.glBindVertexArray(vertexArray_);
  gl.glGenBuffers(1, &vertexBuffer_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
  gl.glEnableVertexAttribArray(0);
  gl.glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glGenBuffers(1, &instanceBuffer_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer_);
  // The stride is one point of 8 bytes while the attributes start at bytes 0, 8 and 16, so
  // instance i sees points i, i + 1 and i + 2 as previous, from and to. The vertex array remembers
  // instanceBuffer_, so draw can refill it without setting the pointers again.
  for (GLuint attribute = 1; attribute <= 3; ++attribute) {
    gl.glEnableVertexAttribArray(attribute);
    gl.glVertexAttribPointer(attribute, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<const void*>((attribute - 1) * 8));
    gl.glVertexAttribDivisor(attribute, 1);
  }
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  quad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{1});
  weights_ = gaussianWeights();
  return true;
}

bool WaveformLayer::drawsBackground(const SceneState& scene) const {
  return scene.settings != nullptr && scene.settings->showWavLine;
}

// Nothing is handed over, because the samples are read and smoothed in draw itself.
std::unique_ptr<LayerFrame> WaveformLayer::prepareFrame(const SceneState&, const FrameInputs&) { return nullptr; }

void WaveformLayer::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  waveformPoints(history_, context.inputs->analysis.samplesLeft, context.inputs->analysis.samplesRight, width_, height_,
                 leftPoints_, rightPoints_);
  toPolyline(leftPoints_, leftLine_);
  toPolyline(rightPoints_, rightLine_);
  // history_ has already taken in the samples here, so a frame without a line still counts for the
  // next one's smoothing.
  if (leftLine_.empty() && rightLine_.empty()) return;
  const double stroke = scaleForWidth(2, width_);
  // A mitre may reach 10 half widths from its point, the limit in the vertex shader. With a stroke
  // of 2 the halo is 10 rows, and a line between 500.3 and 560.7 gives first = 489 and end = 572.
  const double halo = std::ceil(stroke * 0.5 * 10);
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const auto* line : {&leftLine_, &rightLine_}) {
    for (std::size_t i = 1; i < line->size(); i += 2) {
      low = std::min(low, double((*line)[i]));
      high = std::max(high, double((*line)[i]));
    }
  }
  // Samples of any size: the rows are clamped into the canvas before they become integers.
  const int first = core::saturatingCast<int>(std::clamp(std::floor(low) - halo - 1, 0.0, double(height_)));
  const int end = core::saturatingCast<int>(std::clamp(halo + std::ceil(high) + 1, 0.0, double(height_)));
  if (first >= end) return;

  // The shadow spreads 11 rows past the line, and its outermost row reads 11 rows further still,
  // hence 22 on each side.
  band_.begin(first - 22, end + 22);
  gl.glUseProgram(lineProgram_);
  band_.setOrigin(lineProgram_);
  gl.glUniform1f(gl.glGetUniformLocation(lineProgram_, "u_halfWidth"), float(stroke * 0.5));
  gl.glBindVertexArray(vertexArray_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer_);
  for (const auto* line : {&leftLine_, &rightLine_}) {
    if (line->empty()) continue;
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(line->size() * sizeof(float)), line->data(), GL_STREAM_DRAW);
    // The first point is stored twice, so n entries make n - 2 segments: two distinct points are
    // three entries and one instance.
    gl.glDrawArraysInstanced(GL_TRIANGLES, 0, 12, GLsizei(line->size() / 2 - 2));
  }
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  band_.resolve();

  if (band_.rows() != shadowRows_) {
    shadowRows_ = band_.rows();
    shadow_.resize(gl_, width_, shadowRows_, GL_R8);
  }
  gl.glBindFramebuffer(GL_FRAMEBUFFER, shadow_.framebuffer);
  gl.glUseProgram(rowsProgram_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, band_.texture());
  gl.glUniform1i(gl.glGetUniformLocation(rowsProgram_, "u_texture"), 0);
  gl.glUniform1fv(gl.glGetUniformLocation(rowsProgram_, "u_weights"), 12, weights_.data());
  // The columns pass below reads only the band's rows, not the rest of its storage.
  gl.glEnable(GL_SCISSOR_TEST);
  // Canvas rows count from the top and GL rows from the bottom, so the used rows sit at the upper
  // end of the texture.
  gl.glScissor(0, band_.rows() - band_.usedRows(), width_, band_.usedRows());
  quad_->draw({0});
  gl.glDisable(GL_SCISSOR_TEST);

  context.target->bind();
  scissorRows(gl, width_, height_, first - 11, end + 11);
  enablePremultipliedBlend(gl);
  gl.glUseProgram(columnsProgram_);
  gl.glBindTexture(GL_TEXTURE_2D, shadow_.texture);
  gl.glUniform1i(gl.glGetUniformLocation(columnsProgram_, "u_texture"), 0);
  // Maps a target row to a band row. With a height of 1080, 200 band rows and a top of 400 the
  // offset is 480: canvas row 400 is GL row 679, which becomes 199, the band's topmost texture
  // row.
  gl.glUniform1i(gl.glGetUniformLocation(columnsProgram_, "u_offset"), height_ - band_.rows() - band_.top());
  gl.glUniform1fv(gl.glGetUniformLocation(columnsProgram_, "u_weights"), 12, weights_.data());
  quad_->draw({0});

  // The line comes last so that it covers its own shadow.
  band_.copyTo(*context.target, first, end);
  resetGlState(gl);
}

}  // namespace tessaro::audio_engine::video
