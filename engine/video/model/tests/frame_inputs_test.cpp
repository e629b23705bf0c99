/*
 * Pins down who owns the analysis arrays and the layer data when FrameInputs are copied, assigned
 * or moved. AnalyzerArrays plays the analyzer and hands out a template whose views point into its
 * vectors. A copy must take the arrays into storage of its own, a move must keep the same
 * addresses, and layer data follows a move but never a copy. The six vectors hold the values 1 to
 * 6, so a view that ends up on the wrong array is noticed.
 */
#include "engine/video/model/frame_inputs.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace video = tessaro::audio_engine::video;

namespace {

// Makes the deletion of layer data visible: the destructor sets a flag that lives outside the
// frame, and the test reads it after the owner has let go.
struct MarkedFrame : video::LayerFrame {
  explicit MarkedFrame(bool& destroyed) : destroyed(destroyed) {}
  ~MarkedFrame() override { destroyed = true; }
  bool& destroyed;
};

// What the planner's analyzer holds while it prepares one side: the template's views point here.
struct AnalyzerArrays {
  std::vector<float> spectrumLeft = std::vector<float>(1024, 1.0f);
  std::vector<float> spectrumRight = std::vector<float>(1024, 2.0f);
  std::vector<float> smoothedLeft = std::vector<float>(1024, 3.0f);
  std::vector<float> smoothedRight = std::vector<float>(1024, 4.0f);
  std::vector<float> left = std::vector<float>(2048, 5.0f);
  std::vector<float> right = std::vector<float>(2048, 6.0f);

  // sampleFrames may be at most 2048, the length of the sample vectors. The views in the result
  // hold only while this object lives and its vectors keep their buffers.
  video::FrameInputs templateInputs(std::size_t sampleFrames) {
    video::FrameInputs inputs;
    inputs.analysis.spectrumLeft = spectrumLeft;
    inputs.analysis.spectrumRight = spectrumRight;
    inputs.analysis.smoothedLeft = smoothedLeft;
    inputs.analysis.smoothedRight = smoothedRight;
    // Pointer and count give a view shorter than the vector, so a test can tell the block's length
    // from the capacity.
    inputs.analysis.samplesLeft = {left.data(), sampleFrames};
    inputs.analysis.samplesRight = {right.data(), sampleFrames};
    inputs.analysis.level = 0.25;
    inputs.analysis.timeBytesLeft.fill(128);
    inputs.frame.index = 7;
    inputs.frameMs = 1000.0 / 60;
    inputs.fps = 60;
    inputs.width = 320;
    inputs.height = 180;
    return inputs;
  }
};

TEST(FrameInputs, ANewOneHasTheDefaultRates) {
  const video::FrameInputs inputs;
  EXPECT_EQ(inputs.fps, 30);
  EXPECT_EQ(inputs.sampleRate, 44100);
  EXPECT_EQ(inputs.width, 0);
  EXPECT_TRUE(inputs.analysis.spectrumLeft.empty());
  EXPECT_EQ(inputs.layerFrame, nullptr);
}

TEST(FrameInputs, ACopyOwnsItsAnalysisAndOutlivesTheAnalyzer) {
  std::optional<video::FrameInputs> copy;
  std::vector<float> block = {0.5f, -0.5f, 0.25f, -0.25f};
  {
    // The analyzer dies at the end of this inner scope, before the copy is read, so a copy that
    // still viewed its vectors would read freed memory.
    AnalyzerArrays analyzer;
    video::FrameInputs inputs = analyzer.templateInputs(600);
    // All three views look into block, which is declared outside the scope because the copy goes
    // on pointing at it.
    inputs.audio = {true, {block.data(), 2}, {block.data() + 2, 2}, {block.data(), 4}};
    copy.emplace(inputs);
    EXPECT_NE(copy->analysis.spectrumLeft.data(), analyzer.spectrumLeft.data());
    // Assigning the same count reuses the buffer, so the template's view now sees 9; the 1
    // expected from the copy below can only come from its own storage.
    analyzer.spectrumLeft.assign(1024, 9.0f);  // the analyzer moves on to the next frame
  }
  EXPECT_EQ(copy->analysis.spectrumLeft.size(), 1024u);
  EXPECT_EQ(copy->analysis.spectrumLeft[0], 1.0f);
  EXPECT_EQ(copy->analysis.smoothedRight[1023], 4.0f);
  // The copy keeps the current block's sample count, not the analyzer's capacity.
  EXPECT_EQ(copy->analysis.samplesLeft.size(), 600u);
  // Index 599 is the last of the 600 samples, so the copy has to reach the end of the view.
  EXPECT_EQ(copy->analysis.samplesRight[599], 6.0f);
  EXPECT_EQ(copy->analysis.timeBytesLeft[1023], 128);
  EXPECT_DOUBLE_EQ(copy->analysis.level, 0.25);
  EXPECT_EQ(copy->frame.index, 7);
  EXPECT_EQ(copy->fps, 60);
  // The block is shared, not copied.
  EXPECT_EQ(copy->audio.interleaved.data(), block.data());
}

TEST(FrameInputs, CopiesGetNoLayerDataAndAssignmentDropsTheirOwn) {
  // The flags outlive the inputs, whose frames set them when they go.
  bool sourceFrameDestroyed = false;
  bool targetFrameDestroyed = false;
  AnalyzerArrays analyzer;
  video::FrameInputs inputs = analyzer.templateInputs(16);
  inputs.layerFrame = std::make_unique<MarkedFrame>(sourceFrameDestroyed);

  video::FrameInputs copy(inputs);
  EXPECT_EQ(copy.layerFrame, nullptr);
  EXPECT_NE(inputs.layerFrame, nullptr);

  video::FrameInputs target;
  target.layerFrame = std::make_unique<MarkedFrame>(targetFrameDestroyed);
  // The frame that target held belongs to its former contents, so assignment deletes it, and the
  // source's frame stays where it is.
  target = inputs;
  EXPECT_TRUE(targetFrameDestroyed);
  EXPECT_EQ(target.layerFrame, nullptr);
  EXPECT_EQ(target.analysis.samplesLeft.size(), 16u);
  EXPECT_NE(target.analysis.samplesLeft.data(), analyzer.left.data());
  EXPECT_FALSE(sourceFrameDestroyed);
}

TEST(FrameInputs, MovedInputsKeepTheirViewsAndLayerData) {
  AnalyzerArrays analyzer;
  const video::FrameInputs templateInputs = analyzer.templateInputs(32);
  video::FrameInputs copy(templateInputs);
  bool destroyed = false;
  copy.layerFrame = std::make_unique<MarkedFrame>(destroyed);
  // Taken before both moves: finding the same address afterwards shows that the storage changed
  // hands without being copied.
  const float* spectrum = copy.analysis.spectrumRight.data();

  video::FrameInputs moved(std::move(copy));
  EXPECT_EQ(moved.analysis.spectrumRight.data(), spectrum);
  EXPECT_EQ(moved.analysis.spectrumRight[5], 2.0f);
  ASSERT_NE(moved.layerFrame, nullptr);

  video::FrameInputs assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.analysis.spectrumRight.data(), spectrum);
  EXPECT_FALSE(destroyed);
  // Deletes the frame here, while the flag it writes to still exists.
  assigned = video::FrameInputs{};
  EXPECT_TRUE(destroyed);
}

TEST(FrameInputs, SelfAssignmentKeepsEverything) {
  AnalyzerArrays analyzer;
  video::FrameInputs copy(analyzer.templateInputs(8));
  const float* samples = copy.analysis.samplesLeft.data();
  video::FrameInputs& alias = copy;
  // The same object is on both sides. An assignment that released its storage before reading the
  // source would lose the samples, and the unchanged address shows that the storage was kept.
  copy = alias;
  EXPECT_EQ(copy.analysis.samplesLeft.data(), samples);
  EXPECT_EQ(copy.analysis.samplesLeft[7], 5.0f);
}

}  // namespace
