/*
 * Moves the particle field on by one step per draw call and renders each disc as two instanced
 * quads, a blurred shadow and a gradient disc. setUp creates the field, the program and the quad;
 * draw then flattens the discs into five floats per instance for the shaders. Because the
 * simulation advances inside draw, drawing the same frame twice would shift the particles and
 * could use up further random values.
 */
#include "engine/video/layers/overlay/particles_layer.h"

#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// Sizes each quad to what its kind paints: a shadow (kind 0) reaches 3.5 sigma past the radius, a
// disc one pixel. With sigma 3.5 and radius 2 the shadow reaches 14.25 pixels from the centre. The
// corners are snapped outward to whole pixels, and clipOf flips y because canvas rows count from
// the top.
constexpr const char* kParticleVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
layout(location = 1) in vec4 a_disc;
layout(location = 2) in float a_kind;
uniform vec2 u_size;
uniform float u_sigma;
out vec4 v_disc;
out float v_kind;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() {
  float reach = a_disc.z + (a_kind < 0.5 ? 3.5 * u_sigma : 1.0);
  v_disc = a_disc;
  v_kind = a_kind;
  gl_Position = clipOf(mix(floor(a_disc.xy - reach), ceil(a_disc.xy + reach), a_corner));
}
)";

// The shadow is the disc blurred by a Gaussian: eight Gauss-Legendre nodes sample its horizontal
// chords, each chord is blurred along x with an error function and weighted by its vertical
// distance, and the factor radius rescales the nodes from -1..1. The disc branch has a one-pixel
// soft edge, so coverage is 0.5 exactly at the radius. Both outputs are premultiplied, which is
// why the black shadow carries only alpha.
constexpr const char* kParticleFragment = R"(#version 300 es
precision highp float;
uniform vec2 u_size;
uniform float u_sigma;
in vec4 v_disc;
in float v_kind;
out vec4 o_color;
vec2 canvasPixel() { return vec2(gl_FragCoord.x, u_size.y - gl_FragCoord.y); }
float erfApprox(float x) {
  float t = 1.0 / (1.0 + 0.3275911 * abs(x));
  float y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t *
                      exp(-x * x);
  return sign(x) * y;
}
const float nodes[8] = float[8](-0.9602898565, -0.7966664774, -0.5255324099, -0.1834346425,
                                0.1834346425, 0.5255324099, 0.7966664774, 0.9602898565);
const float weights[8] = float[8](0.1012285363, 0.2223810345, 0.3137066459, 0.3626837834,
                                  0.3626837834, 0.3137066459, 0.2223810345, 0.1012285363);
void main() {
  vec2 p = canvasPixel();
  float radius = v_disc.z;
  vec2 d = p - v_disc.xy;
  if (v_kind < 0.5) {
    float s = u_sigma * 1.41421356;
    float sum = 0.0;
    for (int i = 0; i < 8; ++i) {
      float qy = nodes[i] * radius;
      float halfChord = sqrt(max(radius * radius - qy * qy, 0.0));
      float dy = d.y - qy;
      float chord = 0.5 * (erfApprox((d.x + halfChord) / s) - erfApprox((d.x - halfChord) / s));
      sum += weights[i] * chord * exp(-dy * dy / (2.0 * u_sigma * u_sigma)) / (u_sigma * 2.50662827);
    }
    float alpha = v_disc.w * radius * sum;
    o_color = vec4(0.0, 0.0, 0.0, alpha);
    return;
  }
  float distanceToCentre = length(d);
  float coverage = clamp(radius + 0.5 - distanceToCentre, 0.0, 1.0);
  if (coverage <= 0.0) discard;
  float t = clamp(distanceToCentre / radius, 0.0, 1.0);
  vec3 color = t < 0.8 ? mix(vec3(255.0, 255.0, 255.0), vec3(210.0, 236.0, 242.0), t / 0.8)
                       : mix(vec3(210.0, 236.0, 242.0), vec3(237.0, 247.0, 249.0), (t - 0.8) / 0.2);
  o_color = vec4(color / 255.0, 1.0) * (v_disc.w * coverage);
}
)";

}  // namespace

ParticlesLayer::ParticlesLayer(std::shared_ptr<JsRandom> random) : random_(std::move(random)) {}

ParticlesLayer::~ParticlesLayer() {
  // gl_ stays null until setUp runs, so a layer that was never set up makes no GL call here.
  if (gl_ != nullptr && program_ != 0) gl_->glDeleteProgram(program_);
}

bool ParticlesLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  // Filling the field takes 400 draws from the shared state at once, so moving this call relative
  // to other users of that state changes the random values they get.
  field_.emplace(setup.spec->encoder.width, setup.spec->encoder.height, &random_->state());
  if (!makeProgram(*gl_, kParticleVertex, kParticleFragment, "particles", program_, error)) return false;
  quad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{4, 1});
  return true;
}

bool ParticlesLayer::drawsBackground(const SceneState& scene) const {
  return scene.settings != nullptr && scene.settings->showParticles;
}

// Nothing can be prepared ahead, since each step depends on the positions left by the previous
// draw.
std::unique_ptr<LayerFrame> ParticlesLayer::prepareFrame(const SceneState&, const FrameInputs&) { return nullptr; }

void ParticlesLayer::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  field_->advance(context.inputs->analysis.level, context.inputs->frameMs, discs_);
  instances_.clear();
  for (const ParticleDisc& disc : discs_) {
    // The shadow comes before its own disc so that the disc covers it. A hundred particles give
    // 200 instances, or 1000 floats, in the 4 + 1 layout given to the quad.
    for (float kind : {0.0f, 1.0f}) {
      instances_.insert(instances_.end(),
                        {float(disc.x), float(disc.y), float(disc.radius), float(disc.opacity), kind});
    }
  }
  gl.glUseProgram(program_);
  gl.glUniform2f(gl.glGetUniformLocation(program_, "u_size"), float(context.target->width()),
                 float(context.target->height()));
  // The blur is in pixels and does not grow with the canvas, unlike the disc radius.
  gl.glUniform1f(gl.glGetUniformLocation(program_, "u_sigma"), 3.5f);
  enablePremultipliedBlend(gl);
  quad_->draw(instances_);
  resetGlState(gl);
}

}  // namespace tessaro::audio_engine::video
