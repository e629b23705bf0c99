/*
 * Draws a range of canvas rows into a multisampled strip and blends the result into the frame.
 * After setUp, the order for a strip is begin, setOrigin and the caller's drawing, resolve, then
 * copyTo. With the multisampled render-to-texture extension the drawing goes straight to the
 * texture; otherwise it goes to a separate multisampled target that resolve copies over. Either
 * way the rows in use sit at the top of the storage.
 */
#include "engine/video/layers/overlay/band_target.h"

#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// texelFetch copies pixel for pixel without filtering, and the alpha scales all four channels, as
// premultiplied colour requires.
constexpr const char* kBandCopyShader =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D u_texture;\n"
    "uniform float u_alpha;\n"
    "uniform int u_offset;\n"
    "out vec4 o_color;\n"
    "void main() { o_color = texelFetch(u_texture, ivec2(gl_FragCoord.xy) - ivec2(0, u_offset), 0) * u_alpha; }\n";

}  // namespace

BandTarget::~BandTarget() {
  // A null table means setUp never ran, so there is no GL object to delete; otherwise the context
  // must be current here.
  if (gl_ == nullptr) return;
  gl_->glDeleteProgram(program_);
  gl_->glDeleteFramebuffers(1, &framebuffer_);
  msaa_.release();
  texture_.release();
}

bool BandTarget::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  width_ = setup.spec->encoder.width;
  height_ = setup.spec->encoder.height;
  multisampleToTexture_ = setup.context->requestExtension("GL_EXT_multisampled_render_to_texture");
  quad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{1});
  return makeProgram(*gl_, kFullScreenVertexShader, kBandCopyShader, "band copy", program_, error);
}

void BandTarget::begin(int first, int end) {
  const GlFunctions& gl = *gl_;
  top_ = first;
  used_ = end - first;
  if (rows_ < used_) {
    // Rounds up to a multiple of 64: 100 rows get storage for 128, and later requests of up to 128
    // rows reuse it.
    rows_ = (end - first + 63) / 64 * 64;
    texture_.resize(gl_, width_, rows_, GL_RGBA8);
    if (multisampleToTexture_) {
      if (framebuffer_ == 0) gl.glGenFramebuffers(1, &framebuffer_);
      gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      gl.glFramebufferTexture2DMultisampleEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_.texture, 0,
                                              4);
    } else {
      msaa_.resize(gl_, width_, rows_);
    }
  }
  gl.glDisable(GL_BLEND);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, multisampleToTexture_ ? framebuffer_ : msaa_.framebuffer);
  gl.glViewport(0, 0, width_, rows_);
  gl.glClearColor(0, 0, 0, 0);
  gl.glEnable(GL_SCISSOR_TEST);
  // GL counts rows from the bottom, so the rows in use start at rows_ - used_: for 100 rows in a
  // strip of 128, GL rows 28 to 127 are cleared.
  gl.glScissor(0, rows_ - used_, width_, used_);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glDisable(GL_SCISSOR_TEST);
}

void BandTarget::setOrigin(GLuint program) const {
  // glUniform2f writes to the program in use, so the caller makes this program current first, and
  // calls begin before that because it sets rows_ and top_.
  gl_->glUniform2f(gl_->glGetUniformLocation(program, "u_size"), float(width_), float(rows_));
  gl_->glUniform2f(gl_->glGetUniformLocation(program, "u_origin"), 0, float(top_));
}

void BandTarget::resolve() {
  // With the extension, the driver resolves the samples itself when the texture is read.
  if (multisampleToTexture_) return;
  const GlFunctions& gl = *gl_;
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_.framebuffer);
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture_.framebuffer);
  const int bottom = rows_ - used_;
  // OpenGL ES requires equal source and destination rectangles when a blit resolves samples.
  gl.glBlitFramebuffer(0, bottom, width_, rows_, 0, bottom, width_, rows_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void BandTarget::copyTo(const Framebuffer& target, int first, int end) {
  const GlFunctions& gl = *gl_;
  target.bind();
  scissorRows(gl, width_, height_, first, end);
  enablePremultipliedBlend(gl);
  gl.glUseProgram(program_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, texture_.texture);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "u_texture"), 0);
  gl.glUniform1f(gl.glGetUniformLocation(program_, "u_alpha"), 1.0f);
  // Maps a frame row to a strip row, both counted from the bottom. With height 1080, 128 strip
  // rows and top 900 the offset is 52: canvas row 900 is frame row 179 and reads strip row 127,
  // the topmost. It turns negative for strips near the bottom of the canvas.
  gl.glUniform1i(gl.glGetUniformLocation(program_, "u_offset"), height_ - rows_ - top_);
  quad_->draw({0});
}

}  // namespace tessaro::audio_engine::video
