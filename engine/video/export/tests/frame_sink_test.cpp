/*
 * Pins down the defaults of the sink interface and of a frame view: a sink that overrides only the
 * required calls refuses NV12 and a D3D11 device, and a new view points at no pixels.
 */
#include "engine/video/export/sinks/frame_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace video = tessaro::audio_engine::video;

namespace {

// A sink that takes everything and implements only what every sink must.
class PlainSink : public video::FrameSink {
 public:
  bool writeAudio(const float*, std::size_t, std::string&) override { return true; }
  bool writeVideo(const video::VideoFrameView&, std::string&) override { return true; }
  bool finish(std::string&) override { return true; }
  void abandon() override {}
};

TEST(FrameSink, ASinkWithoutTextureSupportTakesFramesInMemory) {
  PlainSink sink;
  EXPECT_FALSE(sink.takesNv12());
  int released = 0;
  video::D3d11Attachment attachment;
  attachment.device = &released;
  // Counts releases: a refused attachment stays with the caller, so the count must still be 0
  // afterwards and the session number unchanged at 2.
  attachment.release = [&released](void*) { ++released; };
  attachment.sessions = 2;
  std::string error;
  EXPECT_FALSE(sink.attachD3d11Device(attachment, error));
  EXPECT_EQ(error, "the sink takes frames in memory");
  EXPECT_EQ(attachment.sessions, 2);
  EXPECT_EQ(released, 0);
}

TEST(FrameSink, AFrameViewStartsWithNoPixels) {
  const video::VideoFrameView frame;
  EXPECT_EQ(frame.rgba, nullptr);
  EXPECT_EQ(frame.nv12Y, nullptr);
  EXPECT_EQ(frame.nv12Uv, nullptr);
  EXPECT_EQ(frame.texture, nullptr);
  EXPECT_EQ(frame.index, 0);
}

}  // namespace
