/*
 * Checks how a tee passes calls on to two sinks: the first hears a call before the second, and a
 * refusal by either one makes the tee fail with that sink's error text. Two fake sinks append
 * their calls to one shared journal, so a single vector comparison proves who was called and in
 * what order.
 */
#include "engine/video/export/sinks/tee_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace video = tessaro::audio_engine::video;

namespace {

// Writes every call into a shared journal; refuses from a given call on.
class JournalSink : public video::FrameSink {
 public:
  // The journal is held by reference and must outlive the sinks, because their destructors still
  // write to it.
  JournalSink(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  ~JournalSink() override { journal_.push_back(name_ + ":gone"); }
  bool writeAudio(const float*, std::size_t frames, std::string& error) override {
    return note("audio" + std::to_string(frames), error);
  }
  bool writeVideo(const video::VideoFrameView& frame, std::string& error) override {
    return note("frame" + std::to_string(frame.index), error);
  }
  bool finish(std::string& error) override { return note("finish", error); }
  void abandon() override { journal_.push_back(name_ + ":abandon"); }

  bool refuse = false;

 private:
  // The call is recorded before the refusal is decided, so a refused call shows in the journal
  // too.
  bool note(const std::string& call, std::string& error) {
    journal_.push_back(name_ + ":" + call);
    if (refuse) error = name_ + " refused " + call;
    return !refuse;
  }
  std::string name_;
  std::vector<std::string>& journal_;
};

TEST(TeeSink, TheSecondSinkHearsOnlyWhatTheFirstTook) {
  std::vector<std::string> journal;
  auto first = std::make_unique<JournalSink>("mp4", journal);
  // The tee takes ownership, so this raw pointer is kept to switch the refusal on later; it is
  // valid while the tee lives.
  JournalSink* mp4 = first.get();
  {
    video::TeeSink tee(std::move(first), std::make_unique<JournalSink>("js", journal));
    std::string error;
    const std::vector<float> samples(8);
    video::VideoFrameView frame;
    frame.index = 4;
    EXPECT_TRUE(tee.writeAudio(samples.data(), 4, error));
    EXPECT_TRUE(tee.writeVideo(frame, error));
    mp4->refuse = true;
    EXPECT_FALSE(tee.writeVideo(frame, error));
    EXPECT_EQ(error, "mp4 refused frame4");
    EXPECT_FALSE(tee.finish(error));
    EXPECT_FALSE(tee.takesNv12());
    video::D3d11Attachment attachment;
    EXPECT_FALSE(tee.attachD3d11Device(attachment, error));
    EXPECT_EQ(error, "the sink takes frames in memory");
    tee.abandon();
  }
  // Compared after the inner scope ends, so that the destruction entries count. The refused frame
  // and finish have no js entry, yet abandon reaches both sinks.
  EXPECT_EQ(journal, (std::vector<std::string>{"mp4:audio4", "js:audio4", "mp4:frame4", "js:frame4", "mp4:frame4",
                                               "mp4:finish", "mp4:abandon", "js:abandon", "js:gone", "mp4:gone"}));
}

TEST(TeeSink, ASecondSinkThatFailsFailsTheTee) {
  std::vector<std::string> journal;
  auto second = std::make_unique<JournalSink>("js", journal);
  second->refuse = true;
  video::TeeSink tee(std::make_unique<JournalSink>("mp4", journal), std::move(second));
  std::string error;
  EXPECT_FALSE(tee.finish(error));
  EXPECT_EQ(error, "js refused finish");
}

}  // namespace
