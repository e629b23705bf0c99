/*
 * Drives a frame readback on a test GL context and checks what reaches a sink, in what order and
 * with what error text. Audio and frames go in through writeAudio and readFrame, and flush
 * delivers what is still pending before the recorded lists are compared. The two flags that end
 * the longer constructor choose the encoder thread and the NV12 pass. Failures come from the sink
 * itself or from entries replaced in a copy of the GL function table. The recorded lists have no
 * lock, so with the encoder thread running they are read only after flush returns or the encoder
 * has stopped.
 */
#include "engine/video/export/readback/frame_readback.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/gl/tests/test_context.h"

namespace video = tessaro::audio_engine::video;

namespace {

// The size suits the NV12 pass, which takes a width that is a multiple of 4 and an even height;
// each colour half is 4 rows high.
constexpr int kWidth = 16;
constexpr int kHeight = 8;

// What reached the sink, in order: "a<frames>" for audio, "f<index>" for frames.
class RecordingSink : public video::FrameSink {
 public:
  bool writeAudio(const float* samples, std::size_t frames, std::string& error) override {
    calls.push_back("a" + std::to_string(frames));
    firstSamples.push_back(frames > 0 ? samples[0] : 0.0f);
    return answer(error);
  }
  bool writeVideo(const video::VideoFrameView& frame, std::string& error) override {
    calls.push_back("f" + std::to_string(frame.index));
    // This copies the view, not the pixels, so later checks may compare its pointers and strides
    // but must not read through them.
    frames.push_back(frame);
    // Linux thread names take at most 16 bytes with the terminator, so a 16-byte buffer holds any
    // of them.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadNames.push_back(name);
    // The pixels are valid only now: keep the top row's first pixel and the last row's.
    const std::uint8_t* top = frame.rgba != nullptr ? frame.rgba : frame.nv12Y;
    // The RGBA stride is negative: at 16x8 the last row lies at -64 x 7 = -448 bytes from the top
    // one, so the offset has to stay signed. For NV12 it is 16 x 7 = 112.
    const std::int32_t stride = frame.rgba != nullptr ? frame.rgbaStride : frame.yStride;
    topBytes.push_back(top[0]);
    bottomBytes.push_back(top[static_cast<std::ptrdiff_t>(stride) * (frame.height - 1)]);
    if (frame.nv12Uv != nullptr) chromaBytes.push_back(frame.nv12Uv[0]);
    return answer(error);
  }
  bool finish(std::string&) override { return true; }
  void abandon() override {}

  // Index, from 0, of the one call that fails, counting audio and video calls together. With -1
  // none fails, because a call is recorded before answer runs and the index is then at least 0.
  int failAtCall = -1;
  std::string failure;
  std::vector<std::string> calls;
  std::vector<float> firstSamples;
  std::vector<video::VideoFrameView> frames;
  std::vector<std::string> threadNames;
  std::vector<int> topBytes;
  std::vector<int> bottomBytes;
  std::vector<int> chromaBytes;

 private:
  // Relies on the caller having pushed its entry first. With failAtCall = 1 the first call sees 1
  // - 1 = 0 and passes, the second sees 2 - 1 = 1 and fails, and later calls pass again.
  bool answer(std::string& error) {
    if (static_cast<int>(calls.size()) - 1 != failAtCall) return true;
    error = failure;
    return false;
  }
};

// The source frame: the top half red, the bottom half blue.
void drawHalves(const video::GlFunctions& gl, const video::Framebuffer& source) {
  source.bind();
  // glClear ignores the viewport but obeys the scissor box, which is how two clears can paint two
  // halves.
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glScissor(0, kHeight / 2, kWidth, kHeight / 2);  // GL counts rows from the bottom
  gl.glClearColor(1, 0, 0, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glScissor(0, 0, kWidth, kHeight / 2);
  gl.glClearColor(0, 0, 1, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  // The scissor test is context state: left on, it would clip later drawing in this context to the
  // bottom half.
  gl.glDisable(GL_SCISSOR_TEST);
}

// Gives each index its own times, so a stamp attached to the wrong frame shows. Index 4 gives
// 133332 us and beat 2.0; halves are exact in binary, so the beat can be compared with ==.
video::PlannedFrame stampOf(std::int64_t index) {
  video::PlannedFrame stamp;
  stamp.index = index;
  stamp.timestampUs = index * 33333;
  stamp.durationUs = 33333;
  stamp.seconds = index * 0.033333;
  stamp.beat = index * 0.5;
  return stamp;
}

// Member order matters: gl refers into the context and source uses gl, so the context is made
// first and, as members are destroyed in reverse, goes last.
struct Fixture {
  std::unique_ptr<video::GlContext> context = video::testing::makeTestContext();
  const video::GlFunctions& gl = context->gl();
  video::Framebuffer source{&gl, kWidth, kHeight};
};

TEST(FrameReadback, AskedDepthBelowFourGivesFourSlots) {
  Fixture fixture;
  EXPECT_EQ(video::FrameReadback(&fixture.gl, kWidth, kHeight, 3, false, false).slotCount(), 4u);
  EXPECT_EQ(video::FrameReadback(&fixture.gl, kWidth, kHeight, 6, false, false).slotCount(), 6u);
  // The form that takes no depth reports no slots at all.
  EXPECT_EQ(video::FrameReadback(&fixture.gl, kWidth, kHeight, false).slotCount(), 0u);
}

TEST(FrameReadback, WithoutTheThreadFramesArriveTwoFramesLateAndInQueueOrder) {
  Fixture fixture;
  drawHalves(fixture.gl, fixture.source);
  video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, false, false);
  RecordingSink sink;
  std::string error;
  // Two floats per audio frame, so 200 values are passed as 100 frames.
  const std::vector<float> block(2 * 100, 0.25f);
  for (int index = 0; index < 6; ++index) {
    ASSERT_TRUE(readback.writeAudio(block.data(), 100, sink, error)) << error;
    ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(index), sink, error)) << error;
    // Frame n is collected while frame n + 2 is read.
    EXPECT_EQ(sink.frames.size(), static_cast<std::size_t>(std::max(0, index - 1))) << index;
  }
  ASSERT_TRUE(readback.flush(sink, error)) << error;
  // Audio goes straight to the sink while frames lag by two, so three blocks precede f0. The loop
  // delivers f0 to f3, and flush brings f4 and f5 with no audio between them.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"a100", "a100", "a100", "f0", "a100", "f1", "a100", "f2", "a100",
                                                  "f3", "f4", "f5"}));
  EXPECT_EQ(sink.firstSamples[0], 0.25f);
  ASSERT_EQ(sink.frames.size(), 6u);
  // Frame 4 is one of the two that only flush delivers, so its stamp must have stayed with it
  // while it was pending.
  const video::VideoFrameView& frame = sink.frames[4];
  EXPECT_EQ(frame.index, 4);
  EXPECT_EQ(frame.timestampUs, 4 * 33333);
  EXPECT_EQ(frame.durationUs, 33333);
  EXPECT_EQ(frame.beat, 2.0);
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  EXPECT_EQ(frame.rgbaStride, -4 * kWidth);  // top row first, though the buffer holds it last
  EXPECT_EQ(frame.nv12Y, nullptr);
  EXPECT_EQ(frame.texture, nullptr);
  EXPECT_EQ(sink.topBytes[4], 255);    // red
  EXPECT_EQ(sink.bottomBytes[4], 0);  // blue has no red
  EXPECT_FALSE(readback.convertsToNv12());
}

TEST(FrameReadback, NV12FramesComeTopRowFirstWithPositiveStrides) {
  Fixture fixture;
  drawHalves(fixture.gl, fixture.source);
  video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, false, true);
  ASSERT_TRUE(readback.convertsToNv12());
  RecordingSink sink;
  std::string error;
  ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(0), sink, error)) << error;
  ASSERT_TRUE(readback.flush(sink, error)) << error;
  ASSERT_EQ(sink.frames.size(), 1u);
  const video::VideoFrameView& frame = sink.frames[0];
  EXPECT_EQ(frame.rgba, nullptr);
  EXPECT_EQ(frame.yStride, kWidth);
  // A chroma row has 8 Cb/Cr pairs of 2 bytes, so its stride equals the luma stride; the chroma
  // plane starts right after the 128 luma bytes.
  EXPECT_EQ(frame.uvStride, kWidth);
  EXPECT_EQ(frame.nv12Uv, frame.nv12Y + kWidth * kHeight);
  // BT.709 in limited range: 16 + 219 x 0.2126 = 62.6, rounded to 63. The Cb below is 128 - 224 x
  // 0.2126 / 1.8556 = 102.3, rounded to 102.
  EXPECT_EQ(sink.topBytes[0], 63);     // red's luma
  EXPECT_EQ(sink.bottomBytes[0], 32);  // blue's: 16 + 219 x 0.0722
  EXPECT_EQ(sink.chromaBytes[0], 102);  // red's Cb
}

TEST(FrameReadback, TheEncoderThreadCallsTheSinkInOrder) {
  Fixture fixture;
  drawHalves(fixture.gl, fixture.source);
  RecordingSink sink;
  std::string error;
  {
    video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, true, false);
    const std::vector<float> block(2 * 10, 0.5f);
    // Ten frames are more than the four slots this depth gives, so slots have to be reused while
    // the order holds.
    for (int index = 0; index < 10; ++index) {
      ASSERT_TRUE(readback.writeAudio(block.data(), 10, sink, error)) << error;
      ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(index), sink, error)) << error;
    }
    ASSERT_TRUE(readback.flush(sink, error)) << error;
    // Everything has been taken once flush returns.
    EXPECT_EQ(sink.calls.size(), 20u);
  }
  ASSERT_EQ(sink.frames.size(), 10u);
  for (int index = 0; index < 10; ++index) {
    EXPECT_EQ(sink.frames[index].index, index);
    EXPECT_EQ(sink.threadNames[index], "tso.video.enc");
    EXPECT_EQ(sink.topBytes[index], 255);
  }
}

TEST(FrameReadback, FlushWithNothingQueuedSucceedsAtOnce) {
  Fixture fixture;
  RecordingSink sink;
  std::string error;
  video::FrameReadback threaded(&fixture.gl, kWidth, kHeight, 3, true, false);
  EXPECT_TRUE(threaded.flush(sink, error)) << error;
  video::FrameReadback direct(&fixture.gl, kWidth, kHeight, 3, false, false);
  EXPECT_TRUE(direct.flush(sink, error)) << error;
  EXPECT_TRUE(sink.calls.empty());
}

TEST(FrameReadback, AFailedSinkCallFailsEverythingAfterWithItsText) {
  // The second case fails without any text; the readback then supplies its own, so the caller
  // still gets a reason.
  const struct {
    const char* failure;
    const char* reported;
  } cases[] = {{"cannot write the mp4 file /x.mp4: writing: broken",
                "cannot write the mp4 file /x.mp4: writing: broken"},
               {"", "the encoder failed"}};
  for (const auto& c : cases) {
    Fixture fixture;
    RecordingSink sink;
    sink.failAtCall = 1;
    sink.failure = c.failure;
    video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, true, false);
    const std::vector<float> block(2 * 10, 0.5f);
    std::string error;
    ASSERT_TRUE(readback.writeAudio(block.data(), 10, sink, error));
    ASSERT_TRUE(readback.writeAudio(block.data(), 10, sink, error));
    // The queueing calls are expected to succeed even though the sink refuses the second block;
    // flush is where the failure has to surface.
    ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(0), sink, error));
    EXPECT_FALSE(readback.flush(sink, error));
    EXPECT_EQ(error, c.reported);
    // Cleared so that the next check proves writeAudio fills in the text again, not that the old
    // one was left there.
    error.clear();
    EXPECT_FALSE(readback.writeAudio(block.data(), 10, sink, error));
    EXPECT_EQ(error, c.reported);
    // The failed call's followers were dropped: the frame never reached the sink.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"a10", "a10"}));
    // False although no frame was taken: the sink refused audio here, whereas the GPU tests below
    // fail on reading the frame itself.
    EXPECT_FALSE(readback.failedBeforeFirstFrame());
  }
}

TEST(FrameReadback, WithoutTheThreadAFailureIsReturnedByTheCallThatMadeIt) {
  Fixture fixture;
  RecordingSink sink;
  sink.failAtCall = 0;
  sink.failure = "no room";
  video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, false, false);
  const std::vector<float> block(2 * 10, 0.5f);
  std::string error;
  EXPECT_FALSE(readback.writeAudio(block.data(), 10, sink, error));
  EXPECT_EQ(error, "no room");
  // Without the thread the sink is called regardless; the stored text stays the first one.
  EXPECT_TRUE(readback.writeAudio(block.data(), 10, sink, error));
  // Nothing is pending and the last call succeeded, yet flush still reports the stored failure.
  EXPECT_FALSE(readback.flush(sink, error));
  EXPECT_EQ(error, "no room");
}

// A sink that takes its time over every frame.
class SlowSink : public RecordingSink {
 public:
  bool writeVideo(const video::VideoFrameView& frame, std::string& error) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return RecordingSink::writeVideo(frame, error);
  }
};

// Has the signature of glClientWaitSync, so it can replace that entry in the function table. Like
// neverSignalled, it returns at once whatever timeout it is given.
GLenum waitFails(GLsync, GLbitfield, GLuint64) { return GL_WAIT_FAILED; }
GLenum neverSignalled(GLsync, GLbitfield, GLuint64) { return GL_TIMEOUT_EXPIRED; }

// A GPU that never finishes or refuses the wait fails the frame, and, before any frame reached the
// sink, says so; the waits end at the set limit, not at 30 s.
TEST(FrameReadback, AGpuWaitThatFailsOrTimesOutFailsBeforeTheFirstFrame) {
  const struct {
    GLenum (*wait)(GLsync, GLbitfield, GLuint64);
    const char* error;
  } cases[] = {{waitFails, "the GPU did not finish a frame (glClientWaitSync failed)"},
               {neverSignalled, "the GPU did not finish a frame in 0.2 s"}};
  for (const auto& c : cases) {
    Fixture fixture;
    // A copy, so the fixture's own table keeps the real function; declared before the readback
    // that gets its address, so it outlives it.
    video::GlFunctions gl = fixture.gl;
    gl.glClientWaitSync = c.wait;
    RecordingSink sink;
    video::FrameReadback readback(&gl, kWidth, kHeight, 3, false, false);
    readback.setWaitTimeoutMs(200);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    // Reading succeeds because a frame is waited for only when it is collected, and a lone frame
    // is collected by flush.
    ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(0), sink, error)) << error;
    EXPECT_FALSE(readback.flush(sink, error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(readback.failedBeforeFirstFrame());
    EXPECT_TRUE(sink.calls.empty());
  }
}

// The mapping fails on the call numbered mapFailsAt (from 0); the calls before it map for real.
PFNGLMAPBUFFERRANGEPROC realMap = nullptr;
std::atomic<int> mapCalls{0};
int mapFailsAt = 0;
// A plain function pointer cannot capture, hence the globals. The old count is compared: with
// mapFailsAt = 1 the first call sees 0 and maps, the second sees 1 and returns null, and later
// ones map again.
void* mapOrFail(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  if (mapCalls++ == mapFailsAt) return nullptr;
  return realMap(target, offset, length, access);
}

// A buffer that cannot be mapped fails its frame; only a failure before any frame reached the sink
// counts as failed before the first frame.
TEST(FrameReadback, AFrameWhoseBufferCannotBeMappedFails) {
  const struct {
    int failsAt;
    std::size_t framesTaken;
    bool beforeFirstFrame;
  } cases[] = {{0, 0, true}, {1, 1, false}};
  for (const auto& c : cases) {
    Fixture fixture;
    video::GlFunctions gl = fixture.gl;
    realMap = fixture.gl.glMapBufferRange;
    mapCalls = 0;
    mapFailsAt = c.failsAt;
    gl.glMapBufferRange = mapOrFail;
    RecordingSink sink;
    video::FrameReadback readback(&gl, kWidth, kHeight, 3, false, false);
    std::string error;
    // With two frames read, neither has been collected yet, so both mappings happen inside flush.
    ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(0), sink, error)) << error;
    ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(1), sink, error)) << error;
    EXPECT_FALSE(readback.flush(sink, error)) << c.failsAt;
    EXPECT_EQ(error, "cannot map a frame's pixels (glMapBufferRange)") << c.failsAt;
    EXPECT_EQ(sink.frames.size(), c.framesTaken) << c.failsAt;
    EXPECT_EQ(readback.failedBeforeFirstFrame(), c.beforeFirstFrame) << c.failsAt;
  }
}

// The NV12 pass is logged when it builds and when it cannot (the frames then go as RGBA); without
// NV12 nothing is logged.
TEST(FrameReadback, TheNv12ChoiceIsLogged) {
  const struct {
    int width;
    bool nv12;
    const char* line;
  } cases[] = {
      {kWidth, true, "[audio-engine] info: video export: frames to the encoder as NV12 from the GPU\n"},
      {18, true,
       "[audio-engine] info: video export: frames to the encoder as RGBA, converted by swscale (NV12 on the GPU "
       "takes a width that is a multiple of 4 and an even height, not 18x8)\n"},
      {kWidth, false, ""},
  };
  for (const auto& c : cases) {
    Fixture fixture;
    // Capturing starts after the fixture is made, which keeps the context's own output out; the
    // line is expected from the constructor.
    testing::internal::CaptureStderr();
    video::FrameReadback readback(&fixture.gl, c.width, kHeight, 3, false, c.nv12);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::size_t at = printed.find("[audio-engine] info: video export: frames to the encoder");
    // Compares from the prefix to the end of the output, so text before the line is tolerated but
    // anything printed after it fails the check.
    EXPECT_EQ(at == std::string::npos ? "" : printed.substr(at), c.line) << printed;
    EXPECT_EQ(readback.convertsToNv12(), c.nv12 && c.width == kWidth);
  }
}

// An audio sink that holds the encoder thread in its first call until it is let go.
class GatedSink : public RecordingSink {
 public:
  bool writeAudio(const float* samples, std::size_t frames, std::string& error) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting releases the mutex, so waitEntered and letGo can take it meanwhile. The flags never
    // go back to false, so a notification sent early is not lost and later calls pass straight
    // through.
    changed.wait(lock, [this] { return open; });
    return RecordingSink::writeAudio(samples, frames, error);
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void letGo() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

// Stopping the encoder while a job waits in its queue drops the job, and the wait for it fails.
TEST(FrameReadback, AStopBeforeTheAwaitedJobFailsTheWait) {
  Fixture fixture;
  GatedSink sink;
  video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, true, false);
  const std::vector<float> block(2 * 10, 0.5f);
  std::string error;
  ASSERT_TRUE(readback.writeAudio(block.data(), 10, sink, error));
  ASSERT_TRUE(readback.writeAudio(block.data(), 10, sink, error));
  // From here the first block is inside the sink and the second is still queued, which is the
  // state the stop has to meet.
  sink.waitEntered();
  // Stopping runs on its own thread, leaving this one free to wait in flush and then open the
  // gate.
  std::thread stopper([&] { readback.stopEncoder(); });
  EXPECT_FALSE(readback.flush(sink, error));
  EXPECT_EQ(error, "the export stopped");
  // Opened only after flush has failed, so the second block cannot slip through earlier, and
  // before the join, since the encoder thread is still held in the sink.
  sink.letGo();
  stopper.join();
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"a10"}));
}

// A sink that holds the encoder thread past the limit fails the wait for it.
TEST(FrameReadback, AnEncoderThatTakesNoFrameInTimeFailsTheWait) {
  Fixture fixture;
  SlowSink sink;
  video::FrameReadback readback(&fixture.gl, kWidth, kHeight, 3, true, false);
  // The limit that bounds the GPU waits also bounds the wait for the encoder: 50 ms against the
  // sink's 300 ms sleep.
  readback.setWaitTimeoutMs(50);
  std::string error;
  ASSERT_TRUE(readback.readFrame(fixture.source, stampOf(0), sink, error)) << error;
  EXPECT_FALSE(readback.flush(sink, error));
  EXPECT_EQ(error, "the encoder took no frame for 0.05 s");
  EXPECT_FALSE(readback.failedBeforeFirstFrame());
  readback.stopEncoder();
}

}  // namespace
