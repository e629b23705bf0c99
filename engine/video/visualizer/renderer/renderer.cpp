/*
 * Builds the renderer's GL objects and equation state, and switches presets. The constructor works
 * out sizes and aspect ratios, creates the targets and passes from them, and starts two runners on
 * a default preset so that a previous preset exists from the first frame. loadPreset moves the
 * current preset and its runner to the previous side, builds a runner for the new one and queues
 * its shaders for prepareFrame to pass on. globalVariables, which prepareFrame calls each frame,
 * turns the clock, band levels and sizes into equation inputs.
 */
#include "engine/video/visualizer/renderer/renderer.h"

#include <algorithm>
#include <string_view>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/preset/default_preset.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// Paired by index with the values arrays in globalVariables and loadPreset, so a change of order
// or length here must be made in both.
constexpr std::string_view kLoadGlobals[] = {"frame", "time",    "fps",  "bass",    "bass_att",
                                             "mid",   "mid_att", "treb", "treb_att"};

// Drops the fraction of a size that pixelRatio made uneven: 1280.5 becomes 1280.
GLsizei glSize(double value) { return static_cast<GLsizei>(jsmath::toUint32(value)); }

}  // namespace

// The order of the steps matters: sizes() hands out the texture sizes and aspects, so they are set
// before any pass is built, and the warp and comp passes take references to the noise and image
// textures made just before them.
Renderer::Renderer(RendererHost& rendererHost, AudioAnalysis& analysis, const RendererOptions& options,
                   std::uint32_t* random)
    : host(rendererHost),
      audio(analysis),
      randomState(random),
      width(options.width),
      height(options.height),
      meshWidth(options.meshWidth),
      meshHeight(options.meshHeight),
      pixelRatio(options.pixelRatio),
      levels(analysis),
      pool(options.poolWorkers) {
  texsizeX = pixelRatio * width;
  texsizeY = pixelRatio * height;
  // The longer side gets 1 and the shorter side its share of it: 1920 by 1080 gives aspectx 1 and
  // aspecty 0.5625.
  aspectx = texsizeX < texsizeY ? texsizeX / texsizeY : 1;
  aspecty = texsizeX > texsizeY ? texsizeY / texsizeX : 1;
  invAspectx = 1 / aspectx;
  invAspecty = 1 / aspecty;

  prevFramebuffer = host.createFramebuffer();
  targetFramebuffer = host.createFramebuffer();
  prevTexture = host.createTexture();
  targetTexture = host.createTexture();
  setUpTargetTexture(prevFramebuffer, prevTexture);
  setUpTargetTexture(targetFramebuffer, targetTexture);
  noise = std::make_unique<NoiseTextures>(host, randomState);
  images = std::make_unique<ImageTextures>(host);
  warp = std::make_unique<WarpPass>(host, *noise, *images, sizes());
  comp = std::make_unique<CompPass>(host, *noise, *images, sizes());
  // The previous preset has its own warp and comp passes, so both presets' shaders can exist side
  // by side during a blend.
  prevWarp = std::make_unique<WarpPass>(host, *noise, *images, sizes());
  prevComp = std::make_unique<CompPass>(host, *noise, *images, sizes());
  blur1 = std::make_unique<BlurPass>(0, host, texsizeX, texsizeY);
  blur2 = std::make_unique<BlurPass>(1, host, texsizeX, texsizeY);
  blur3 = std::make_unique<BlurPass>(2, host, texsizeX, texsizeY);
  blurTexture1 = blur1->blurTexture();
  blurTexture2 = blur2->blurTexture();
  blurTexture3 = blur3->blurTexture();
  mainWave = std::make_unique<MainWave>(host, sizes());
  for (int i = 0; i < 4; ++i)
    waves[static_cast<std::size_t>(i)] = std::make_unique<CustomWaveform>(i, host, sizes(), pool);
  for (int i = 0; i < 4; ++i) shapes[static_cast<std::size_t>(i)] = std::make_unique<CustomShape>(i, host, sizes());
  for (int i = 0; i < 4; ++i) {
    prevWaves[static_cast<std::size_t>(i)] = std::make_unique<CustomWaveform>(i, host, sizes(), pool);
  }
  for (int i = 0; i < 4; ++i) prevShapes[static_cast<std::size_t>(i)] = std::make_unique<CustomShape>(i, host, sizes());
  darkenCenter = std::make_unique<DarkenCenter>(host, sizes());
  innerBorder = std::make_unique<Border>(host);
  outerBorder = std::make_unique<Border>(host);
  motionVectors = std::make_unique<MotionVectors>(host, sizes());
  blendPattern = std::make_unique<BlendPattern>(sizes(), randomState);

  // pixelVertex indexes these arrays without a bounds check, so they must hold every vertex: a 48
  // by 36 mesh has 49 * 37 = 1813, which makes 3626 coordinates and 7252 colour values.
  const auto vertices = static_cast<std::size_t>((meshWidth + 1) * (meshHeight + 1));
  warpUVs.assign(vertices * 2, 0.0f);
  warpColor.assign(vertices * 4, 0.0f);
  host.gl().glClearColor(0, 0, 0, 1);

  preset = makeDefaultPreset();
  // prepareFrame reads prevPreset and prevRunner on every frame, even outside a blend, so both are
  // filled before any preset is loaded.
  prevPreset = preset;
  auto& table = preset->variables;
  Object globals;
  // Used just to set up the two starting runners; later frames take their globals from the
  // members.
  const std::pair<std::string_view, double> starting[] = {{"frame", 0},   {"time", 0},     {"fps", 45},
                                                          {"bass", 1},    {"bass_att", 1}, {"mid", 1},
                                                          {"mid_att", 1}, {"treb", 1},     {"treb_att", 1}};
  for (const auto& [name, value] : starting) globals.set(table.slotOf(name), value);
  runner = std::make_unique<EquationRunner>(preset, globals, equationSizes(), randomState);
  prevRunner = std::make_unique<EquationRunner>(prevPreset, globals, equationSizes(), randomState);
  regValues = runner->regValues;
}

RendererSizes Renderer::sizes() const {
  return {.texsizeX = texsizeX,
          .texsizeY = texsizeY,
          .meshWidth = meshWidth,
          .meshHeight = meshHeight,
          .aspectx = aspectx,
          .aspecty = aspecty};
}

// Passes the aspect ratios as they are, while globalVariables gives the equations their inverses.
EquationSizes Renderer::equationSizes() const {
  return {.pixelsx = texsizeX,
          .pixelsy = texsizeY,
          .meshx = static_cast<double>(meshWidth),
          .meshy = static_cast<double>(meshHeight),
          .aspectx = aspectx,
          .aspecty = aspecty};
}

void Renderer::setUpTargetTexture(GLuint framebuffer, GLuint texture) {
  const auto& gl = host.gl();
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The null pointer reserves storage without uploading pixels.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, glSize(texsizeX), glSize(texsizeY), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The minifying filter below reads mipmaps, and without a full chain the texture would be
  // incomplete and sample as black.
  gl.glGenerateMipmap(GL_TEXTURE_2D);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  host.applyMaxAnisotropy(GL_TEXTURE_2D);
  // The attachment call acts on whichever framebuffer is bound, so the bind has to come first. The
  // framebuffer stays bound afterwards.
  host.bindFramebuffer(framebuffer);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

// The viewport is not part of a framebuffer's state in GL, so it is set along with each bind;
// otherwise a target of another size would keep the last one's viewport.
void Renderer::bindFramebufferAndViewport(GLuint framebuffer, double viewWidth, double viewHeight) {
  host.bindFramebuffer(framebuffer);
  host.gl().glViewport(0, 0, glSize(viewWidth), glSize(viewHeight));
}

// The slots come from the given table, so the result fits just the preset that owns it;
// prepareFrame builds one for each preset.
Object Renderer::globalVariables(VariableTable& table) const {
  Object globals;
  const double values[] = {
      frame,           time, fps, levels.value[0], levels.attack[0], levels.value[1], levels.attack[1], levels.value[2],
      levels.attack[2]};
  for (std::size_t i = 0; i < std::size(kLoadGlobals); ++i) globals.set(table.slotOf(kLoadGlobals[i]), values[i]);
  globals.set(table.slotOf("meshx"), meshWidth);
  globals.set(table.slotOf("meshy"), meshHeight);
  // The equations get the inverse ratios: at 1920 by 1080, aspecty is about 1.78.
  globals.set(table.slotOf("aspectx"), invAspectx);
  globals.set(table.slotOf("aspecty"), invAspecty);
  globals.set(table.slotOf("pixelsx"), texsizeX);
  globals.set(table.slotOf("pixelsy"), texsizeY);
  return globals;
}

// Can be called in the middle of a blend: the outgoing side is then dropped, and the preset that
// was fading in becomes the one to fade out, starting again from progress 0.
void Renderer::loadPreset(std::shared_ptr<Preset> newPreset, double blendSeconds) {
  blendPattern->regenerate();
  blending = true;
  blendStart = time;
  blendDuration = blendSeconds;
  blendProgress = 0;
  // Moves the live runner instead of building a new one, so the outgoing preset keeps its equation
  // state while it fades.
  prevRunner = std::move(runner);
  prevPreset = std::move(preset);
  preset = std::move(newPreset);

  auto& table = preset->variables;
  Object loadGlobals;
  const double values[] = {
      frame,           time, fps, levels.value[0], levels.attack[0], levels.value[1], levels.attack[1], levels.value[2],
      levels.attack[2]};
  for (std::size_t i = 0; i < std::size(kLoadGlobals); ++i) loadGlobals.set(table.slotOf(kLoadGlobals[i]), values[i]);

  // Tells the new preset which wave mode it follows. This goes into its base values before the
  // runner is built from them, and an entry left by an earlier load of the same preset is
  // overwritten, not doubled.
  const double oldWaveMode = findBaseValue(prevPreset->baseVals, "wave_mode");
  const auto existing = std::find_if(preset->baseVals.begin(), preset->baseVals.end(),
                                     [](const auto& pair) { return pair.first == "old_wave_mode"; });
  if (existing != preset->baseVals.end()) {
    existing->second = oldWaveMode;
  } else {
    preset->baseVals.emplace_back("old_wave_mode", oldWaveMode);
  }

  runner = std::make_unique<EquationRunner>(preset, loadGlobals, equationSizes(), randomState);
  // The old registers sit at the previous table's slots, so they are replaced by those of the new
  // runner.
  regValues = runner->regValues;

  const auto warp = trimWhitespace(preset->warpShader);
  const auto comp = trimWhitespace(preset->compShader);
  // Makes no GL call here; the texts wait for the next prepareFrame, and several loads before it
  // stay in order.
  pendingShaders.push_back({warp, comp, preset->name});
  numBlurPasses = warp.empty() ? 0 : blurPassesNeeded(warp);
  // The shader that needs more levels decides: sampler_blur1 in warp and sampler_blur3 in comp
  // give 3.
  if (!comp.empty()) numBlurPasses = std::max(numBlurPasses, blurPassesNeeded(comp));
}

// Looks for the highest level first, so a text that names both sampler_blur1 and sampler_blur3
// gives 3. It is a plain text search, so a name inside a shader comment counts too.
std::int32_t Renderer::blurPassesNeeded(std::string_view text) {
  if (text.find("sampler_blur3") != std::string_view::npos) return 3;
  if (text.find("sampler_blur2") != std::string_view::npos) return 2;
  if (text.find("sampler_blur1") != std::string_view::npos) return 1;
  return 0;
}

// Narrows the range from both ends and copies what is left. A text of blanks alone comes out
// empty, which lets loadPreset treat it like a missing shader.
std::string trimWhitespace(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tessaro::audio_engine::video::bc
