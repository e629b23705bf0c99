/*
 * Checks the sink that carries rendered audio blocks into an export driver and brings the driver's
 * end back to the renderer. Both sides run on the test's own thread, so blocks are queued before
 * they are taken, and an export's end is recorded before the sink is asked to notice it.
 */
#include "engine/video/export/driver/video_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace video = tessaro::audio_engine::video;

namespace {

std::shared_ptr<video::ExportDriver> attachedDriver() {
  video::ExportDriver::Options options;
  // Leaves room for the two blocks that a test writes before it takes the first.
  options.maxQueuedBlocks = 8;
  auto driver = std::make_shared<video::ExportDriver>(std::move(options));
  driver->markAttached();
  return driver;
}

TEST(VideoSink, BlocksReachTheDriverInterleavedWithTheirBeat) {
  auto driver = attachedDriver();
  video::VideoSink sink(driver);
  const std::vector<float> left = {0.25f, 0.5f, 0.75f};
  const std::vector<float> right = {-0.25f, -0.5f, -0.75f};
  // The beat goes with the block written after it, so it is set before each write.
  sink.setBeatTime(8.0);
  sink.writePlanar(left.data(), right.data(), 3);
  sink.setBeatTime(8.5);
  const std::vector<float> interleaved = {0.5f, -0.5f};
  sink.writeInterleaved(interleaved.data(), 1);
  video::AudioBlock block;
  bool ended = false;
  std::string error;
  ASSERT_TRUE(driver->takeAudio(block, ended, error));
  EXPECT_EQ(block.samples, (std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f}));
  EXPECT_EQ(block.beat, 8.0);
  ASSERT_TRUE(driver->takeAudio(block, ended, error));
  EXPECT_EQ(block.samples, interleaved);
  EXPECT_EQ(block.beat, 8.5);
}

TEST(VideoSink, ACancelledExportEndsTheRenderWithItsText) {
  auto driver = attachedDriver();
  video::VideoSink sink(driver);
  driver->abort("the page went away");
  const std::vector<float> block(8, 0.0f);
  try {
    sink.writeInterleaved(block.data(), 4);
    ADD_FAILURE() << "the write went through";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()), "the page went away");
  }
  EXPECT_NO_THROW(sink.writePlanar(block.data(), block.data(), 4));  // later writes are ignored
  EXPECT_FALSE(sink.ok());
  EXPECT_EQ(sink.error(), "the page went away");
}

TEST(VideoSink, AFailureWithoutATextIsTheVideoExportFailing) {
  auto driver = attachedDriver();
  video::VideoSink sink(driver);
  // The export fails with an empty text, so the sink has to supply a message of its own.
  driver->recordEnd(false, "", video::ExportDriver::kStageNone);
  const std::vector<float> block(8, 0.0f);
  EXPECT_THROW(
      {
        try {
          sink.writePlanar(block.data(), block.data(), 4);
        } catch (const std::runtime_error& failure) {
          EXPECT_EQ(std::string(failure.what()), "the video export failed");
          // Rethrown so that EXPECT_THROW sees it; the inner catch is only there to read the text.
          throw;
        }
      },
      std::runtime_error);
}

TEST(VideoSink, FinishWaitsForTheEndAndThrowsNothing) {
  auto driver = attachedDriver();
  video::VideoSink sink(driver);
  // The end must be recorded first: finish waits for it, and no other thread here would deliver
  // it.
  driver->recordEnd(true, "", video::ExportDriver::kStageNone);
  EXPECT_NO_THROW(sink.finish());
  EXPECT_TRUE(sink.ok());
  EXPECT_EQ(sink.error(), "");
  auto failing = attachedDriver();
  video::VideoSink failed(failing);
  failing->recordEnd(false, "the GPU did not finish a frame in 30 s", video::ExportDriver::kStageReadback);
  // Unlike a write, finish reports a failed export through ok and error only.
  EXPECT_NO_THROW(failed.finish());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the GPU did not finish a frame in 30 s");
}

}  // namespace
