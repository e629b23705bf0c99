/*
 * Checks how a custom shape turns preset values and equations into a draw list, and how that list
 * reaches the screen. Each case loads a one-shape preset, which also builds a new equation runner,
 * and then generateShape runs the frame equations per instance and appends vertices and batches.
 * Most tests inspect the list alone; the last one draws it and reads a pixel. The runner carries
 * the shape's variables from one generate call to the next, so load is also what resets them.
 */
#include "engine/video/visualizer/shapes/custom_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/presets/preset_loader.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/tests/renderer_host_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

class VisualizerCustomShape : public bc::testing::RendererHostFixture {
 protected:
  VisualizerCustomShape() : RendererHostFixture(6) {}

  // A preset with one enabled shape of these base values and texts, and its equation state.
  void load(const std::string& baseVals, const std::string& texts = "") {
    std::string error;
    // A comma stands before baseVals, so it must not be empty, and texts has to bring its own
    // leading comma.
    preset = bc::parsePreset(R"({"shapes": [{"baseVals": {"enabled": 1, )" + baseVals + "}" + texts + "}]}", error);
    ASSERT_TRUE(preset) << error;
    // The runner holds slots of this very preset, so both are replaced together. It gets empty
    // globals and default sizes, as these tests do not depend on them.
    runner = std::make_unique<bc::EquationRunner>(preset, bc::Object(), bc::EquationSizes{}, &state);
  }
  // Starts from an empty list each time, so counts cover one call; the variables in the runner do
  // carry over.
  bc::ShapeDrawList generate(bc::CustomShape& shape, double alpha = 1) {
    bc::ShapeDrawList list;
    shape.generateShape(alpha, bc::Object(), *runner, preset->shapes[0], list);
    return list;
  }
  bc::CustomShape& shape() { return *host->renderer().shapes[0]; }

  std::shared_ptr<bc::Preset> preset;
  std::unique_ptr<bc::EquationRunner> runner;
};

TEST_F(VisualizerCustomShape, InstanceCounts) {
  // The count is held between 1 and 1024. A fraction rounds up because instances 0, 1 and 2 all
  // lie below 2.5.
  const std::pair<const char*, int> cases[] = {{"0", 1}, {"-3", 1}, {"5000", 1024}, {"2.5", 3}};
  for (const auto& [count, expected] : cases) {
    load(std::string(R"("num_inst": )") + count, R"(, "frame_eqs_str": "")");
    EXPECT_EQ(generate(shape()).instanceCount, expected) << count;
  }
}

TEST_F(VisualizerCustomShape, SidesBordersAndFlags) {
  // Sides are cut to a whole number and held between 3 and 100. Each side is one triangle, and the
  // vertices are the centre, the rim and one more to close it: 7 sides give 21 indices and 9
  // vertices.
  const std::pair<const char*, double> sides[] = {{"2.9", 3}, {"150", 100}, {"7.9", 7}};
  for (const auto& [value, expected] : sides) {
    load(std::string(R"("sides": )") + value);
    const auto list = generate(shape());
    ASSERT_EQ(list.batches.size(), 1u);
    EXPECT_EQ(list.batches[0].indexCount, 3 * expected) << value;
    EXPECT_EQ(list.vertexTotal, expected + 2) << value;
  }
  load(R"("border_a": 0)");
  EXPECT_FALSE(generate(shape()).batches[0].border);
  load(R"("border_a": 0.5)");
  // The border's alpha is multiplied by the alpha passed in, so 0 drops the border and 0.5 x 0.5
  // gives 0.25, which a float holds exactly.
  EXPECT_FALSE(generate(shape(), 0).batches[0].border);
  const auto bordered = generate(shape(), 0.5);
  ASSERT_TRUE(bordered.batches[0].border);
  EXPECT_EQ(bordered.batches[0].borderColor[3], 0.25f);
  EXPECT_EQ(bordered.batches[0].borderCount, 5);
  // These flags are cut to whole numbers too: 0.99 becomes 0 and is off, while -1 is not 0 and is
  // on.
  const std::pair<const char*, bool> thick[] = {{"0.99", false}, {"1", true}, {"-1", true}};
  for (const auto& [value, expected] : thick) {
    load(std::string(R"("thickoutline": )") + value + R"(, "textured": )" + value + R"(, "additive": )" + value);
    const auto batch = generate(shape()).batches[0];
    EXPECT_EQ(batch.thick != 0, expected) << value;
    EXPECT_EQ(batch.textured != 0, expected) << value;
    EXPECT_EQ(batch.additive != 0, expected) << value;
  }
}

TEST_F(VisualizerCustomShape, NaNSidesSkipOnlyThatInstance) {
  // Instance 1 computes 0/0, which is NaN, and is left out. Instances 0 and 2 have five sides
  // each, so the list holds 2 x (5 + 2) = 14 vertices.
  load(R"("num_inst": 3)", R"(, "frame_eqs_str": "a.sides = a.instance == 1 ? 0/0 : 5;")");
  const auto list = generate(shape());
  EXPECT_EQ(list.instanceCount, 2);
  EXPECT_EQ(list.vertexTotal, 14);
}

TEST_F(VisualizerCustomShape, AspectOfTheRim) {
  load(R"("sides": 100, "rad": 0.5)");
  // This shape gets its own wide sizes instead of the host's, as its aspect is what the test
  // measures.
  bc::CustomShape wide(
      0, *host,
      {.texsizeX = 1280, .texsizeY = 720, .meshWidth = 48, .meshHeight = 36, .aspectx = 1, .aspecty = 0.5625});
  const auto list = generate(wide);
  float maxX = 0, maxY = 0;
  // Starts at 3 to skip the centre vertex. The x extent is 0.5 x 0.5625 = 0.28125 and y keeps the
  // full 0.5. With 100 sides a rim vertex lies within 1.8 degrees of each axis, which costs less
  // than the tolerance.
  for (std::size_t i = 3; i < list.positions.size(); i += 3) {
    maxX = std::max(maxX, std::fabs(list.positions[i]));
    maxY = std::max(maxY, std::fabs(list.positions[i + 1]));
  }
  EXPECT_NEAR(maxX, 0.28125, 1e-3);
  EXPECT_NEAR(maxY, 0.5, 1e-3);
}

TEST_F(VisualizerCustomShape, VariablesFlowBetweenInstancesAndFrames) {
  // Each instance adds 1 to the value the one before it left, so three instances reach 3. The
  // result is kept in the runner, and the second call goes on from there to 6.
  load(R"("num_inst": 3)", R"(, "init_eqs_str": "a.counter = 0;", "frame_eqs_str": "a.counter = a.counter + 1;")");
  const auto counter = preset->variables.slotOf("counter");
  generate(shape());
  EXPECT_EQ(runner->shapeUser[0].get(counter), 3);
  generate(shape());
  EXPECT_EQ(runner->shapeUser[0].get(counter), 6);
}

TEST_F(VisualizerCustomShape, DrawCallsAndPicture) {
  const auto& gl = context->gl();
  auto& renderer = host->renderer();
  // Clears the target before drawing, so the pixel shows this list and nothing from the one
  // before.
  const auto drawList = [&](const bc::ShapeDrawList& list) {
    host->beginDrawing();
    renderer.bindFramebufferAndViewport(renderer.targetFramebuffer, 32, 32);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glEnable(GL_BLEND);
    shape().draw(list, renderer.prevTexture);
    std::uint8_t pixel[4] = {};
    gl.glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    host->endDrawing();
    return std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]};
  };
  // The additive flag alternates between 0 and 1, so no two neighbouring instances share a blend
  // mode and the eight shapes need eight draw calls.
  load(
      R"("num_inst": 8, "r": 1, "g": 0, "b": 0, "a": 1, "r2": 1, "g2": 0, "b2": 0, "a2": 1, "rad": 0.3, "border_a": 0)",
      R"(, "frame_eqs_str": "a.additive = a.instance % 2;")");
  drawList(generate(shape()));
  EXPECT_EQ(shape().drawCalls(), 8);
  // The same eight shapes with equal flags can be merged into one draw call.
  load(
      R"("num_inst": 8, "r": 1, "g": 0, "b": 0, "a": 1, "r2": 1, "g2": 0, "b2": 0, "a2": 1, "rad": 0.3, "border_a": 0)",
      R"(, "frame_eqs_str": "")");
  const auto pixel = drawList(generate(shape()));
  EXPECT_EQ(shape().drawCalls(), 1);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
