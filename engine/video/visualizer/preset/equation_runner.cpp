/*
 * Runs a preset's equations on slot-indexed objects and sorts the results by how long they live.
 * The constructor works in a fixed order (globals, base values, init equations, first frame,
 * waves, shapes) because each stage starts from what the earlier ones left. runFrame then rebuilds
 * the frame object from initial and the kept values. The per-wave and per-shape vectors stay
 * aligned with the preset's lists, since a disabled part still gets an empty entry.
 */
#include "engine/video/visualizer/preset/equation_runner.h"

#include <limits>
#include <string_view>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/presets/next_random.h"

namespace tessaro::audio_engine::video::bc {
namespace {

constexpr std::string_view kFrameGlobals[] = {"frame", "time",    "fps",  "bass",    "bass_att",
                                              "mid",   "mid_att", "treb", "treb_att"};

std::vector<std::int32_t> joined(std::initializer_list<const std::vector<std::int32_t>*> lists) {
  std::vector<std::int32_t> slots;
  for (const auto* list : lists) slots.insert(slots.end(), list->begin(), list->end());
  return slots;
}

}  // namespace

// The preset is moved into the member, so the body reads it from there. randomState is kept in
// runContext and must outlive the runner.
EquationRunner::EquationRunner(std::shared_ptr<Preset> presetToRun, const Object& frameGlobals,
                               const EquationSizes& equationSizes, std::uint32_t* randomState)
    : preset(std::move(presetToRun)), sizes(equationSizes) {
  auto& table = preset->variables;
  hasPixelEquations = preset->pixelProgram != nullptr;
  runContext.randomState = randomState;
  runContext.presetName = preset->name;
  runContext.loopLimit = RunContext::kDefaultLoopLimit;

  qSlots = bc::qSlots(table);
  tSlots = bc::tSlots(table);
  regSlots = bc::regSlots(table);
  gmegabuf = std::make_shared<MegaBuf>();

  Object globals;
  for (const auto name : kFrameGlobals) {
    const auto slot = table.slotOf(name);
    globals.set(slot, frameGlobals.get(slot));
  }
  globals.set(table.slotOf("meshx"), sizes.meshx);
  globals.set(table.slotOf("meshy"), sizes.meshy);
  // An aspectx of 0.5625 reaches the equations as about 1.78.
  globals.set(table.slotOf("aspectx"), 1 / sizes.aspectx);
  globals.set(table.slotOf("aspecty"), 1 / sizes.aspecty);
  globals.set(table.slotOf("pixelsx"), sizes.pixelsx);
  globals.set(table.slotOf("pixelsy"), sizes.pixelsy);
  globals.gmegabuf = gmegabuf;

  initial = withBaseValues(table, preset->baseVals, globals);
  initial.megabuf = std::make_shared<MegaBuf>();
  // The order of these eight draws matters: for a given random state, swapping the loops would
  // exchange the hue seeds and the preset's random vector.
  for (auto& seed : hueSeeds) seed = jsmath::fround(nextRandom(*randomState));
  for (auto& seed : randPreset) seed = jsmath::fround(nextRandom(*randomState));
  const auto initialSlots = setSlots(initial);
  // Slots that are already accounted for: q, reg and what initial sets. Whatever else turns up
  // after a run is a variable the equations invented.
  const auto known = joined({&qSlots, &regSlots, &initialSlots});

  Object work;
  // For the built-in preset work stays empty, so the picks below start from an empty object.
  if (!preset->builtIn) {
    work = initial;
    preset->initProgram->run(work, runContext);
  }
  qAfterInit = pick(work, qSlots);
  regValues = pick(work, regSlots);
  Object initUser = pick(work, newSlots(work, known));
  initUser.megabuf = work.megabuf;
  initUser.gmegabuf = work.gmegabuf;

  // Later copies win: base values first, then the q, reg and invented variables left by the init
  // equations.
  frame = initial;
  frame.copyFrom(qAfterInit);
  frame.copyFrom(regValues);
  frame.copyFrom(initUser);
  preset->frameProgram->run(frame, runContext);
  // The list of kept variables is settled here; runFrame picks these same slots after each frame.
  userSlots = newSlots(frame, known);
  userValues = pick(frame, userSlots);
  qAfterFrame = pick(frame, qSlots);
  regValues = pick(frame, regSlots);

  for (const auto& wave : preset->waves) {
    if (!wave.enabled) {
      waveInit.emplace_back();
      waveT.emplace_back();
      waveUser.emplace_back();
      waveUserSlots.emplace_back();
      continue;
    }
    auto result = runPartInit(wave.baseVals, *wave.initProgram, globals);
    waveInit.push_back(std::move(result.init));
    waveT.push_back(std::move(result.t));
    waveUser.push_back(std::move(result.user));
    waveUserSlots.push_back(std::move(result.userSlots));
  }
  for (const auto& shape : preset->shapes) {
    if (!shape.enabled) {
      shapeInit.emplace_back();
      shapeT.emplace_back();
      shapeUser.emplace_back();
      shapeUserSlots.emplace_back();
      continue;
    }
    auto result = runPartInit(shape.baseVals, *shape.initProgram, globals);
    shapeInit.push_back(std::move(result.init));
    shapeT.push_back(std::move(result.t));
    shapeUser.push_back(std::move(result.user));
    shapeUserSlots.push_back(std::move(result.userSlots));
  }
}

// Prepares one wave or shape. It starts from the part's base values plus the preset's q values
// after the first frame and the current reg values, and gives the part a megabuf of its own. Parts
// must run one after another, because each call replaces regValues for the next.
EquationRunner::InitResult EquationRunner::runPartInit(const BaseValues& baseVals, const Program& initProgram,
                                                       const Object& globals) {
  auto& table = preset->variables;
  InitResult result;
  Object& w = result.init;
  w = withBaseValues(table, baseVals, globals);
  const auto ownSlots = setSlots(w);
  const auto known = joined({&qSlots, &tSlots, &regSlots, &ownSlots});
  w.copyFrom(qAfterFrame);
  w.copyFrom(regValues);
  w.megabuf = std::make_shared<MegaBuf>();
  initProgram.run(w, runContext);
  // The next wave and the shapes see the reg values that this part's init equations left.
  regValues = pick(w, regSlots);
  // Undoes what the init equations did to base values: if they set samples to 100 and the base
  // value is 512, the part keeps 512.
  setBaseValues(w, table, baseVals);
  result.t = pick(w, tSlots);
  result.userSlots = newSlots(w, known);
  result.user = pick(w, result.userSlots);
  return result;
}

// The frame globals are copied last so that they win over kept values. If q1 is 3 after init and
// the equations add 1, each frame ends with 4, whereas an invented counter goes on growing through
// userValues. The returned reference is to the member frame, which the next call overwrites.
const Object& EquationRunner::runFrame(const Object& frameGlobals) {
  runContext.beginFrame();
  frame = initial;
  frame.copyFrom(qAfterInit);
  frame.copyFrom(userValues);
  frame.copyFrom(frameGlobals);
  preset->frameProgram->run(frame, runContext);
  userValues = pick(frame, userSlots);
  qAfterFrame = pick(frame, qSlots);
  return frame;
}

}  // namespace tessaro::audio_engine::video::bc
