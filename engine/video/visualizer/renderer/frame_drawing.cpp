// Drawing a prepared frame: shader updates, the render target swap, warp, blur, the drawn objects
// and overlays, then the composite into the output.
#include <utility>

#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {

// Leaves the finished picture in targetTexture, which the swap in the next call turns into the
// feedback source.
void Renderer::drawFrame(const PreparedFrame& f) {
  const auto& gl = host.gl();
  for (const auto& update : f.shaderUpdates) {
    // The outgoing pass keeps its program for the blend, and the older object is rebuilt with the
    // new text. After two updates in one frame, the first update's shaders are the previous ones.
    std::swap(warp, prevWarp);
    std::swap(comp, prevComp);
    warp->setShaderText(update.warp, update.presetName);
    comp->setShaderText(update.comp, update.presetName);
  }
  // Framebuffer and texture swap together so that the pairs stay matched. The mipmaps come after
  // the swap, since they must be built from last frame's picture.
  std::swap(prevFramebuffer, targetFramebuffer);
  std::swap(prevTexture, targetTexture);
  gl.glBindTexture(GL_TEXTURE_2D, prevTexture);
  gl.glGenerateMipmap(GL_TEXTURE_2D);

  const auto blendNormally = [&] {
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  };
  bindFramebufferAndViewport(targetFramebuffer, texsizeX, texsizeY);
  // The first warp draws without blending: a clear under it would be overwritten.
  if (!(f.blending ? *prevWarp : *warp).writesEveryPixel()) gl.glClear(GL_COLOR_BUFFER_BIT);
  blendNormally();
  if (f.blending) {
    prevWarp->draw(false, prevTexture, blurTexture1, blurTexture2, blurTexture3, f.blurMins, f.blurMaxs,
                   f.prevWarpInputs, f.warpUVs, f.warpColor);
  }
  warp->draw(f.blending, prevTexture, blurTexture1, blurTexture2, blurTexture3, f.blurMins, f.blurMaxs, f.warpInputs,
             f.warpUVs, f.warpColor);
  // Each level reads the one before it, so the order is fixed. The warp above sampled the blur
  // textures of an earlier frame, while the composite sees these new ones, which contain the
  // warped picture without the shapes and waves drawn below.
  if (f.numBlurPasses > 0) {
    blur1->draw(targetTexture, f.blurEdgeDarken, f.blurMins, f.blurMaxs);
    if (f.numBlurPasses > 1) blur2->draw(blurTexture1, f.blurEdgeDarken, f.blurMins, f.blurMaxs);
    if (f.numBlurPasses > 2) blur3->draw(blurTexture2, f.blurEdgeDarken, f.blurMins, f.blurMaxs);
    bindFramebufferAndViewport(targetFramebuffer, texsizeX, texsizeY);
  }
  motionVectors->draw(f.motionVectors);
  // Slots 0 to 3 belong to the current preset and 4 to 7 to the previous one, so the limit of 4
  // keeps the halves apart. Shapes sample prevTexture because reading the texture being drawn into
  // is undefined in GL.
  for (std::int64_t i = 0; i < f.shapeCount && i < 4; ++i) {
    shapes[static_cast<std::size_t>(i)]->draw(f.shapes[static_cast<std::size_t>(i)], prevTexture);
  }
  for (std::int64_t i = 0; i < f.waveCount && i < 4; ++i) {
    waves[static_cast<std::size_t>(i)]->draw(f.waves[static_cast<std::size_t>(i)]);
  }
  for (std::int64_t i = 0; i < f.prevShapeCount && i < 4; ++i) {
    prevShapes[static_cast<std::size_t>(i)]->draw(f.shapes[static_cast<std::size_t>(4 + i)], prevTexture);
  }
  for (std::int64_t i = 0; i < f.prevWaveCount && i < 4; ++i) {
    prevWaves[static_cast<std::size_t>(i)]->draw(f.waves[static_cast<std::size_t>(4 + i)]);
  }
  mainWave->draw(f.mainWave);
  darkenCenter->draw(f.darkenCenter);
  outerBorder->draw(f.outerColor, f.outerSize, 0);
  // Passing outerSize as the last argument starts the inner border where the outer one ends.
  innerBorder->draw(f.innerColor, f.innerSize, f.outerSize);

  bindFramebufferAndViewport(0, width, height);
  // Drawing directly leaves the output's alpha channel untouched.
  if (direct) {
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  } else {
    gl.glClear(GL_COLOR_BUFFER_BIT);
  }
  blendNormally();
  if (f.blending) {
    prevComp->draw(false, targetTexture, blurTexture1, blurTexture2, blurTexture3, f.blurMins, f.blurMaxs,
                   f.prevCompInputs, f.prevCompValues, f.warpColor);
  }
  comp->draw(f.blending, targetTexture, blurTexture1, blurTexture2, blurTexture3, f.blurMins, f.blurMaxs, f.compInputs,
             f.compValues, f.warpColor);
  // The colour mask is global GL state and also limits glClear, so leaving it set would block
  // alpha writes in the next frame's offscreen drawing.
  if (direct) gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace tessaro::audio_engine::video::bc
