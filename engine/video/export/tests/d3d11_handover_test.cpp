/*
 * Tests the handover of drawn frames to an encoder as NV12 textures, with a fake texture device
 * over a real GL context and a sink that records what it is given. A frame passed to readFrame
 * reaches the sink on another thread, and its texture can be drawn into again once the sink calls
 * release. Many tests set the ring to two textures, so that the third frame has to wait for the
 * first one's texture. Sinks that keep their textures then show how such a wait ends.
 */
#include "engine/video/export/readback/d3d11_handover.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/export/mp4/mp4_sink.h"
#include "engine/video/gl/tests/test_context.h"

namespace video = tessaro::audio_engine::video;

namespace {

// A texture device over plain GL textures, with its import: each NV12 texture's planes become R8
// and RG8 storage of the GL textures they are imported into, so the planes pass draws into them for
// real.
class FakeTextureDevice : public video::TextureDevice {
 public:
  // The GL functions are held by reference, so the context must outlive the device.
  explicit FakeTextureDevice(const video::GlFunctions& gl) : gl_(gl) {}

  // The import the handover uses beside this device; valid while the device lives.
  video::TextureImport import() {
    // The unprotected text is the answer of protectMultithreaded: empty lets the handover go on,
    // any other text becomes its reason to fall back. The images are not told apart, so destroying
    // one just lowers the count.
    video::TextureImport import;
    import.device = &deviceTag_;
    import.protectMultithreaded = [this] { return unprotected; };
    import.importPlane = [this](GLuint glTexture, Texture texture, int plane, std::string& error) {
      return importPlane(glTexture, texture, plane, error);
    };
    import.destroyImage = [this](void*) { --imagesAlive; };
    return import;
  }

  Texture createNv12Texture(int width, int height, std::string& error) override {
    // Counts from 0: with failTextureAt at 7, seven textures are made and the eighth is refused. A
    // refusal does not advance texturesMade, so later attempts are refused as well.
    if (texturesMade == failTextureAt) {
      error = "no NV12 texture on ANGLE's device (0x8007000E)";
      return nullptr;
    }
    ++texturesMade;
    ++texturesAlive;
    return new Nv12{width, height, {0, 0}};
  }
  void* importPlane(GLuint glTexture, Texture texture, int plane, std::string&) {
    auto* nv12 = static_cast<Nv12*>(texture);
    // The GL name is kept so that firstBytes can read the plane later. A 16 by 8 texture gets a
    // luma plane of 16 by 8 single bytes and a chroma plane of 8 by 4 byte pairs.
    nv12->planes[plane] = glTexture;
    gl_.glBindTexture(GL_TEXTURE_2D, glTexture);
    if (plane == 0) {
      gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, nv12->width, nv12->height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    } else {
      gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, nv12->width / 2, nv12->height / 2, 0, GL_RG, GL_UNSIGNED_BYTE,
                       nullptr);
    }
    ++imagesAlive;
    return &imageTag_;
  }
  void destroyTexture(Texture texture) override {
    // Frees the record alone: the GL textures of its planes were passed in by the caller and are
    // not deleted here.
    delete static_cast<Nv12*>(texture);
    --texturesAlive;
  }

  // The first luma byte and the first chroma pair of a texture, read on the GL thread.
  std::vector<int> firstBytes(Texture texture) {
    auto* nv12 = static_cast<Nv12*>(texture);
    GLuint framebuffer = 0;
    gl_.glGenFramebuffers(1, &framebuffer);
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    std::uint8_t luma[4] = {};
    std::uint8_t chroma[4] = {};
    // Each plane is attached in turn to one temporary framebuffer. Reading as RGBA works for both
    // formats; luma is then in the red channel and the chroma pair in red and green, so the other
    // bytes are ignored.
    gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, nv12->planes[0], 0);
    gl_.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, luma);
    gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, nv12->planes[1], 0);
    gl_.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, chroma);
    gl_.glDeleteFramebuffers(1, &framebuffer);
    return {luma[0], chroma[0], chroma[1]};
  }

  // Set before the handover is made to have the device refuse protection with this text.
  std::string unprotected;
  // The default of -1 matches no count, so no creation fails.
  int failTextureAt = -1;
  int texturesMade = 0;
  int texturesAlive = 0;
  // Two for each living texture, one per plane; a handover that is gone must leave both counts at
  // 0.
  int imagesAlive = 0;

 private:
  // Handed out as an opaque pointer, so tests compare textures by address.
  struct Nv12 {
    int width;
    int height;
    GLuint planes[2];
  };
  const video::GlFunctions& gl_;
  int deviceTag_ = 0;
  int imageTag_ = 0;
};

// A sink that takes textures and gives each back at once, or keeps them when asked.
class TextureSink : public video::FrameSink {
 public:
  // Takes no lock and touches no frame: failAudio brings a sink failure in while no frame is being
  // written.
  bool writeAudio(const float*, std::size_t, std::string& error) override {
    if (!failAudio) return true;
    error = "the audio broke";
    return false;
  }
  bool writeVideo(const video::VideoFrameView& frame, std::string& error) override {
    std::lock_guard lock(mutex);
    // Recorded before the failure check, so a refused frame is in the lists too.
    textures.push_back(frame.texture);
    indices.push_back(frame.index);
    // A refused frame returns without a release: its texture stays taken, and the handover must
    // notice the failure rather than wait for it.
    if (failWrites || frame.index == failAtIndex) {
      error = "the encoder broke";
      return false;
    }
    // The release runs with the sink's mutex held. With keepTextures the texture stays out until a
    // test releases it.
    if (!keepTextures) release(frame.texture);
    return true;
  }
  bool attachD3d11Device(video::D3d11Attachment& attachment, std::string& error) override {
    if (!refusal.empty()) {
      error = refusal;
      return false;
    }
    // Copies what later calls need: the release function is used after this call, in one test even
    // after the handover is gone.
    device = attachment.device;
    release = attachment.release;
    askedSessions = attachment.sessions;
    // Sessions go both ways: asked for 2 with runsSessions at 1, the sink answers 1.
    attachment.sessions = std::min(attachment.sessions, runsSessions);
    return true;
  }
  bool finish(std::string&) override { return true; }
  void abandon() override {}

  // Guards textures and indices, which are filled on the handover's writing thread while test
  // threads look at them.
  std::mutex mutex;
  std::string refusal;
  int runsSessions = 2;
  int askedSessions = 0;
  bool keepTextures = false;
  bool failWrites = false;
  bool failAudio = false;
  // Frame indices start at 0, so -1 fails none.
  std::int64_t failAtIndex = -1;
  void* device = nullptr;
  std::function<void(void*)> release;
  std::vector<void*> textures;
  std::vector<std::int64_t> indices;
};

class TextureHandover : public ::testing::Test {
 protected:
  // The environment belongs to the whole process: a ring size left set here would carry over into
  // the next test. This also runs after a failed assertion.
  void TearDown() override {
    unsetenv("TSO_AE_VIDEO_TEXTURES");
    unsetenv("TSO_AE_VIDEO_SESSIONS");
  }

  // The readback and the log line that chose it.
  std::unique_ptr<video::FrameReadback> choose(std::shared_ptr<FakeTextureDevice> device, int width, int height,
                                               video::FrameSink& sink, std::string& line) {
    // Standard error is captured just while the readback is made. Of all that is printed, the line
    // that names the chosen path is cut out; without such a line the result is empty and the
    // tests' comparisons fail.
    testing::internal::CaptureStderr();
    auto readback = video::makeD3d11Handover(&gl, device, device->import(), width, height, true, sink);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::size_t at = printed.find("[audio-engine] info: video export: frames to the encoder");
    line = at == std::string::npos ? "" : printed.substr(at, printed.find('\n', at) - at);
    return readback;
  }

  // The handover with a ring of two textures, for a sink that runs one session.
  std::unique_ptr<video::D3d11Handover> twoTextures(std::shared_ptr<FakeTextureDevice> device, TextureSink& sink) {
    setenv("TSO_AE_VIDEO_TEXTURES", "2", 1);
    sink.runsSessions = 1;
    std::string line;
    auto readback = choose(std::move(device), 16, 8, sink, line);
    // Checked while readback still owns the object, so a fallback to readback is freed here and
    // the caller gets null. After the check, ownership moves over to a pointer of the derived
    // type.
    if (dynamic_cast<video::D3d11Handover*>(readback.get()) == nullptr) return nullptr;
    return std::unique_ptr<video::D3d11Handover>(static_cast<video::D3d11Handover*>(readback.release()));
  }

  // Declared before gl, which refers into the context and is initialized from it.
  std::unique_ptr<video::GlContext> context = video::testing::makeTestContext();
  const video::GlFunctions& gl = context->gl();
};

// The texture the sink got with its frame number n, and the sink's release function, once it has it.
std::pair<void*, std::function<void(void*)>> takenTexture(TextureSink& sink, std::size_t n) {
  // Polls for at most 2000 steps of 5 ms, about 10 s, and then gives two nulls, so callers test
  // release before calling it. The lock is dropped before each sleep to let the sink write.
  for (int wait = 0; wait < 2000; ++wait) {
    {
      std::lock_guard lock(sink.mutex);
      if (sink.textures.size() > n) return {sink.textures[n], sink.release};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {nullptr, nullptr};
}

video::PlannedFrame stampOf(std::int64_t index) {
  video::PlannedFrame stamp;
  stamp.index = index;
  // 33333 microseconds a frame is about 30 frames a second.
  stamp.timestampUs = index * 33333;
  return stamp;
}

// An unset and an empty variable both read as -1, which leaves the choice to the code, while text
// that is no number reads as 0, which turns textures off. Negative numbers are passed on as they
// are.
TEST(D3d11HandoverSettings, TheVariablesGiveTheRingAndTheSessions) {
  EXPECT_EQ(video::handoverTextures(nullptr), -1);
  EXPECT_EQ(video::handoverTextures(""), -1);
  EXPECT_EQ(video::handoverTextures("5"), 5);
  EXPECT_EQ(video::handoverTextures("many"), 0);
  EXPECT_EQ(video::handoverTextures("-3"), -3);
  // A negative setting gives the starting ring of 3, and a ring of 1 is raised to 2.
  const struct {
    int textures;
    int ring;
  } rings[] = {{-1, 3}, {-3, 3}, {1, 2}, {2, 2}, {5, 5}};
  for (const auto& c : rings) EXPECT_EQ(video::handoverRingSize(c.textures), c.ring) << c.textures;
  // The sessions are held between 1 and 2; unset means 2, and text that is no number counts as 0
  // and so gives 1.
  const struct {
    const char* value;
    int sessions;
  } sessions[] = {{nullptr, 2}, {"", 2}, {"0", 1}, {"1", 1}, {"2", 2}, {"7", 2}, {"two", 1}, {"-4", 1}};
  for (const auto& c : sessions) EXPECT_EQ(video::handoverSessions(c.value), c.sessions) << (c.value ? c.value : "-");
  // The ring shrinks as frames grow. An NV12 frame takes 1.5 bytes a pixel: 32 frames of 1920 by
  // 1080 are about 95 MiB, 8 frames of 7680 by 4320 about 380 MiB. The largest size here still
  // gets 3.
  EXPECT_EQ(video::grownRingSize(1920, 1080), 32);
  EXPECT_EQ(video::grownRingSize(7680, 4320), 8);
  EXPECT_EQ(video::grownRingSize(16384, 16384), 3);
}

// Uses the overload that takes the context and looks for a device itself, with real MP4 sinks
// instead of the fake one. The readback has four slots, and its pixel form differs between the two
// sinks.
TEST_F(TextureHandover, WithoutADeviceTheExportReadsFramesBack) {
  video::testing::TempFolder folder;
  video::Mp4SinkSettings settings;
  settings.output = folder.path() / "out.mp4";
  settings.encoder.width = 320;
  settings.encoder.height = 180;
  std::string error;
  auto h264 = video::makeMp4Sink(settings, error);
  ASSERT_NE(h264, nullptr) << error;
  testing::internal::CaptureStderr();
  auto readback = video::makeD3d11Handover(*context, 320, 180, true, *h264);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[audio-engine] info: video export: frames to the encoder by readback, not as D3D11 "
                         "textures (ANGLE gives no D3D11 device)\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(readback->slotCount(), 4u);
  EXPECT_TRUE(readback->convertsToNv12());  // libx264 takes NV12
  // The next sink is made for the same output path, so this unfinished output is dropped first.
  h264->abandon();

  settings.encoder.codec = video::VideoCodec::hevc;
  auto hevc = video::makeMp4Sink(settings, error);
  ASSERT_NE(hevc, nullptr) << error;
  EXPECT_FALSE(video::makeD3d11Handover(*context, 320, 180, false, *hevc)->convertsToNv12());
  hevc->abandon();
}

TEST_F(TextureHandover, TheTexturePathAndItsRingAreChosenAndLogged) {
  auto device = std::make_shared<FakeTextureDevice>(gl);
  TextureSink sink;
  std::string line;
  {
    // This block ends the readback's life, so that the counts after it show whether all textures
    // and images were given back.
    auto readback = choose(device, 1920, 1080, sink, line);
    // 1920 * 1080 * 1.5 bytes * 32 is 99,532,800 bytes, or 94.9 MiB, printed as 95 MB.
    EXPECT_EQ(line,
              "[audio-engine] info: video export: frames to the encoder as D3D11 NV12 textures on ANGLE's device, 32 "
              "in a ring (95 MB), 2 encoder sessions on alternate GOPs, no readback");
    ASSERT_NE(dynamic_cast<video::D3d11Handover*>(readback.get()), nullptr);
    EXPECT_EQ(sink.askedSessions, 2);
    EXPECT_EQ(sink.device, device->import().device);
    EXPECT_EQ(device->texturesAlive, 32);
    // Two planes for each of the 32 textures.
    EXPECT_EQ(device->imagesAlive, 64);
  }
  EXPECT_EQ(device->texturesAlive, 0);
  EXPECT_EQ(device->imagesAlive, 0);

  setenv("TSO_AE_VIDEO_TEXTURES", "5", 1);
  setenv("TSO_AE_VIDEO_SESSIONS", "1", 1);
  TextureSink single;
  single.runsSessions = 1;
  auto fixed = choose(device, 320, 180, single, line);
  // Five textures of 320 by 180 take 432,000 bytes, which rounds to 0 MB. A ring size given in the
  // variable is used as it stands and does not grow.
  EXPECT_EQ(line,
            "[audio-engine] info: video export: frames to the encoder as D3D11 NV12 textures on ANGLE's device, 5 in "
            "a ring (0 MB), one encoder session, no readback");
  EXPECT_EQ(single.askedSessions, 1);
}

// Each case breaks one step: the variable, the device's protection, the making of a texture, the
// sink's consent. The log must give that step's reason, and the export must go on with a readback
// of four slots.
TEST_F(TextureHandover, EveryProblemOfTheTexturePathFallsBackToReadback) {
  const struct {
    const char* textures;
    const char* unprotected;
    int failTextureAt;
    const char* refusal;
    const char* reason;
  } cases[] = {
      {"0", "", -1, "", "TSO_AE_VIDEO_TEXTURES=0"},
      {"x", "", -1, "", "TSO_AE_VIDEO_TEXTURES=0"},
      {"", "ANGLE's D3D11 device has no ID3D10Multithread (0x80004002)", -1, "",
       "ANGLE's D3D11 device has no ID3D10Multithread (0x80004002)"},
      {"", "", 1, "", "no NV12 texture on ANGLE's device (0x8007000E)"},
      {"", "", -1, "the sink takes frames in memory", "the sink takes frames in memory"},
  };
  for (const auto& c : cases) {
    // An empty value acts like an unset variable, so the cases that leave it empty get as far as
    // the device and the sink.
    setenv("TSO_AE_VIDEO_TEXTURES", c.textures, 1);
    auto device = std::make_shared<FakeTextureDevice>(gl);
    device->unprotected = c.unprotected;
    // With 1 the first texture is made and the second refused, which is too few for the starting
    // ring.
    device->failTextureAt = c.failTextureAt;
    TextureSink sink;
    sink.refusal = c.refusal;
    std::string line;
    auto readback = choose(device, 64, 32, sink, line);
    EXPECT_EQ(line, std::string("[audio-engine] info: video export: frames to the encoder by readback, not as D3D11 "
                                "textures (") + c.reason + ")");
    EXPECT_EQ(dynamic_cast<video::D3d11Handover*>(readback.get()), nullptr);
    EXPECT_EQ(readback->slotCount(), 4u);
    // The fake sink keeps the default answer of takesNv12, so the fallback hands it RGBA.
    EXPECT_FALSE(readback->convertsToNv12());
    // Textures made before the failure must be destroyed, not kept beside the readback.
    EXPECT_EQ(device->texturesAlive, 0) << c.reason;
  }
}

// A refusal beyond the starting ring of 3 is no reason to fall back: the ring aims at 32 for this
// size, gets 7 and keeps them. Seven textures are 21,772,800 bytes, printed as 21 MB.
TEST_F(TextureHandover, GrowingStopsAtTheFirstTextureThatCannotBeMade) {
  auto device = std::make_shared<FakeTextureDevice>(gl);
  device->failTextureAt = 7;
  TextureSink sink;
  // Captured here rather than through choose, which would cut out the one line and lose the
  // message about the ring.
  testing::internal::CaptureStderr();
  auto readback = video::makeD3d11Handover(&gl, device, device->import(), 1920, 1080, true, sink);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("video export: the textures' ring stays at 7 (no NV12 texture on ANGLE's device "
                         "(0x8007000E))"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find(", 7 in a ring (21 MB), 2 encoder sessions"), std::string::npos) << printed;
  EXPECT_EQ(device->texturesAlive, 7);
}

TEST_F(TextureHandover, FramesGoToTheSinkAsTexturesDrawnInNv12) {
  setenv("TSO_AE_VIDEO_TEXTURES", "2", 1);
  auto device = std::make_shared<FakeTextureDevice>(gl);
  TextureSink sink;
  sink.runsSessions = 1;
  std::string line;
  auto readback = choose(device, 16, 8, sink, line);
  ASSERT_NE(dynamic_cast<video::D3d11Handover*>(readback.get()), nullptr) << line;
  video::Framebuffer source(&gl, 16, 8);
  // Bound so that the clear below fills this framebuffer. White is a colour whose NV12 values are
  // known: luma 235 and both chroma values 128 in limited range.
  source.bind();
  gl.glClearColor(1, 1, 1, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  std::string error;
  // Six frames through two textures, so each texture is drawn into three times and must come back
  // from the sink in between.
  for (int index = 0; index < 6; ++index) {
    ASSERT_TRUE(readback->readFrame(source, stampOf(index), sink, error)) << error;
  }
  // After the flush all six frames have been written, so the sink's lists can be read without its
  // mutex.
  ASSERT_TRUE(readback->flush(sink, error)) << error;
  ASSERT_EQ(sink.textures.size(), 6u);
  EXPECT_EQ(sink.indices[5], 5);
  // Two textures in turn.
  EXPECT_EQ(sink.textures[0], sink.textures[2]);
  EXPECT_NE(sink.textures[0], sink.textures[1]);
  EXPECT_EQ(device->firstBytes(sink.textures[5]), (std::vector<int>{235, 128, 128}));
}

TEST_F(TextureHandover, AFailedSinkEndsTheWaitForItsTexture) {
  setenv("TSO_AE_VIDEO_TEXTURES", "2", 1);
  auto device = std::make_shared<FakeTextureDevice>(gl);
  TextureSink sink;
  sink.failWrites = true;
  std::string line;
  auto readback = choose(device, 16, 8, sink, line);
  ASSERT_NE(dynamic_cast<video::D3d11Handover*>(readback.get()), nullptr) << line;
  video::Framebuffer source(&gl, 16, 8);
  std::string error;
  // Succeeds although the sink refuses the frame, because the write happens later on another
  // thread.
  ASSERT_TRUE(readback->readFrame(source, stampOf(0), sink, error));
  // The first texture never comes back; its slot's next use learns of the failure instead.
  bool failed = false;
  // Which read first sees the failure depends on timing and on the ring, so up to three more are
  // tried.
  for (int index = 1; index < 4 && !failed; ++index) failed = !readback->readFrame(source, stampOf(index), sink, error);
  EXPECT_TRUE(failed);
  EXPECT_EQ(error, "the encoder broke");
}

// A texture the encoder never gives back: the wait for it ends at the limit, at a stop, or at a
// failure of the encoder, whose text wins over the stop's.
TEST_F(TextureHandover, TheWaitForAKeptTextureEndsAtTheLimitAStopOrAFailure) {
  setenv("TSO_AE_VIDEO_TEXTURES", "2", 1);
  const struct {
    const char* name;
    std::int64_t failAtIndex;
    bool stop;
    const char* error;
  } cases[] = {{"the limit", -1, false, "the encoder released no frame for 0.3 s"},
               {"a stop", -1, true, "the export stopped"},
               {"a failure and a stop", 1, true, "the encoder broke"}};
  for (const auto& c : cases) {
    auto device = std::make_shared<FakeTextureDevice>(gl);
    TextureSink sink;
    sink.keepTextures = true;
    // In the last case frame 0 is kept and frame 1 is refused, so the failure is there to be found
    // while the third frame waits for the first texture.
    sink.failAtIndex = c.failAtIndex;
    std::string line;
    auto readback = choose(device, 16, 8, sink, line);
    ASSERT_NE(dynamic_cast<video::D3d11Handover*>(readback.get()), nullptr) << line;
    // The limit of 300 ms is the 0.3 s in the expected text. The cases with a stop get 20 s, so
    // that the stop after 200 ms comes long before it.
    readback->setWaitTimeoutMs(c.stop ? 20000 : 300);
    video::Framebuffer source(&gl, 16, 8);
    std::string error;
    ASSERT_TRUE(readback->readFrame(source, stampOf(0), sink, error)) << c.name << ": " << error;
    ASSERT_TRUE(readback->readFrame(source, stampOf(1), sink, error)) << c.name << ": " << error;
    std::thread stopper;
    if (c.stop) {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        readback->stopEncoder();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    // Both textures are out with the sink, so this read has to wait for the one frame 0 used.
    EXPECT_FALSE(readback->readFrame(source, stampOf(2), sink, error)) << c.name;
    // The thread uses readback, so it must end before the reset below.
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(error, c.error) << c.name;
    // Well under the 20 s limit, which shows that the stop or the failure ended the wait and not
    // the time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    readback.reset();
  }
}

TEST_F(TextureHandover, AReleaseAfterTheHandoverIsGoneDoesNoHarm) {
  setenv("TSO_AE_VIDEO_TEXTURES", "2", 1);
  auto device = std::make_shared<FakeTextureDevice>(gl);
  TextureSink sink;
  sink.keepTextures = true;
  std::string line;
  auto readback = choose(device, 16, 8, sink, line);
  ASSERT_NE(dynamic_cast<video::D3d11Handover*>(readback.get()), nullptr) << line;
  video::Framebuffer source(&gl, 16, 8);
  std::string error;
  ASSERT_TRUE(readback->readFrame(source, stampOf(0), sink, error)) << error;
  const auto taken = [&sink] {
    std::lock_guard lock(sink.mutex);
    return !sink.textures.empty();
  };
  // Waits up to 200 steps of 5 ms, about 1 s, until the sink holds the texture; before that there
  // would be nothing to release late.
  for (int wait = 0; wait < 200 && !taken(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Destroys the handover while the sink still holds one of its textures.
  readback.reset();
  std::lock_guard lock(sink.mutex);
  ASSERT_EQ(sink.textures.size(), 1u);
  // The release function outlives the handover it came from, so it must not reach into anything
  // that went with it. The test passes if this call returns.
  sink.release(sink.textures[0]);
}

// While the wait for a kept texture steps, a release notice ends the step: the release of that
// texture ends the wait with success, and a notice for another texture lets the wait see that the
// export stopped. The steps here are a minute long; only after 5 s is the awaited texture given
// back regardless.
TEST_F(TextureHandover, AReleaseNoticeEndsTheWaitStep) {
  const struct {
    const char* name;
    bool stop;
    std::size_t noticeFor;  // the frame whose texture is released
    bool read;
    const char* error;
  } cases[] = {{"the awaited texture", false, 0, true, ""},
               {"another texture, after a stop", true, 1, false, "the export stopped"}};
  for (const auto& c : cases) {
    auto device = std::make_shared<FakeTextureDevice>(gl);
    TextureSink sink;
    sink.keepTextures = true;
    auto handover = twoTextures(device, sink);
    ASSERT_NE(handover, nullptr) << c.name;
    // Neither the step of 60 s nor the limit of 120 s can pass while the notices are being sent,
    // so a wait that ends early was ended by a notice.
    handover->setReleaseStepMs(60000);
    handover->setWaitTimeoutMs(120000);
    video::Framebuffer source(&gl, 16, 8);
    std::string error;
    ASSERT_TRUE(handover->readFrame(source, stampOf(0), sink, error)) << c.name << ": " << error;
    ASSERT_TRUE(handover->readFrame(source, stampOf(1), sink, error)) << c.name << ": " << error;
    std::atomic<bool> done{false};
    std::thread notifier([&] {
      // noticeFor picks the texture to release: 0 is the one the third frame waits for, 1 the
      // other of the ring, whose return does not free the awaited one.
      const auto [notified, release] = takenTexture(sink, c.noticeFor);
      const auto awaited = takenTexture(sink, 0).first;
      if (release == nullptr) return;
      // Gives the main thread time to enter its wait. The stop comes before the first notice, so a
      // wait woken by a notice finds it already set.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.stop) handover->stopEncoder();
      // The notice is repeated every 5 ms, since one sent before the wait began would not show
      // that it ends a step. 1000 rounds make the 5 s after which the awaited texture is given
      // back.
      for (int round = 0; round < 1000 && !done; ++round) {
        release(notified);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!done) release(awaited);
    });
    const bool read = handover->readFrame(source, stampOf(2), sink, error);
    // Set before the join, or the notifier would go on through its remaining rounds.
    done = true;
    notifier.join();
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// The flush waits until the encoder has given back every texture: a texture it keeps ends that
// wait at the limit, at a stop, or at a failure that comes meanwhile.
TEST_F(TextureHandover, TheFlushWaitForKeptTexturesEndsAtTheLimitAStopOrAFailure) {
  const struct {
    const char* name;
    // The stop and the failure come after 200 ms, far ahead of their 20 s limit, so the error text
    // tells which event ended the flush.
    int timeoutMs;
    bool stop;
    bool fail;
    const char* error;
  } cases[] = {{"the limit", 300, false, false, "the encoder released no frame for 0.3 s"},
               {"a stop", 20000, true, false, "the export stopped"},
               {"a failure", 20000, false, true, "the audio broke"}};
  for (const auto& c : cases) {
    auto device = std::make_shared<FakeTextureDevice>(gl);
    TextureSink sink;
    sink.keepTextures = true;
    // The frame itself is written without trouble and its texture kept; the failure enters through
    // the audio, while the flush is already waiting.
    sink.failAudio = c.fail;
    auto handover = twoTextures(device, sink);
    ASSERT_NE(handover, nullptr) << c.name;
    handover->setWaitTimeoutMs(c.timeoutMs);
    video::Framebuffer source(&gl, 16, 8);
    std::string error;
    ASSERT_TRUE(handover->readFrame(source, stampOf(0), sink, error)) << c.name << ": " << error;
    // Runs beside the flush, which blocks the main thread. In the case of the limit it returns at
    // once and leaves the wait to run out.
    std::thread meanwhile([&] {
      if (!c.stop && !c.fail) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.stop) handover->stopEncoder();
      std::string refused;
      const float block[2] = {0, 0};
      // The refusal goes into a string of its own, because the flush may be writing error on the
      // main thread at the same time. That the flush then reports the same text shows that a
      // failure of either kind ends its wait.
      if (c.fail) handover->writeAudio(block, 1, sink, refused);
    });
    EXPECT_FALSE(handover->flush(sink, error)) << c.name;
    meanwhile.join();
    EXPECT_EQ(error, c.error) << c.name;
    handover.reset();
  }
}

// The flush's wait fails once the time since it began reaches the limit (30 s unless set
// otherwise), and goes on while the time is short of it.
TEST_F(TextureHandover, TheFlushWaitEndsWhenTheTimeReachesTheLimit) {
  const struct {
    int elapsedMs;
    bool flushed;
  } cases[] = {{29999, true}, {30000, false}};
  for (const auto& c : cases) {
    auto device = std::make_shared<FakeTextureDevice>(gl);
    TextureSink sink;
    sink.keepTextures = true;
    auto handover = twoTextures(device, sink);
    ASSERT_NE(handover, nullptr);
    video::Framebuffer source(&gl, 16, 8);
    std::string error;
    ASSERT_TRUE(handover->readFrame(source, stampOf(0), sink, error)) << error;
    // The first reading starts the wait; every later one is elapsedMs after it.
    const auto begin = std::chrono::steady_clock::now();
    std::promise<void> measured;
    int readings = 0;
    // Set after readFrame, so the readings counted are those of the flush.
    handover->setReleaseClock([&] {
      if (readings++ == 0) return begin;
      // readings is 2 at the second call alone, which matters because a promise can be set just
      // once: another set_value would throw.
      if (readings == 2) measured.set_value();
      return begin + std::chrono::milliseconds(c.elapsedMs);
    });
    // Once the wait has measured the time, the texture comes back.
    std::thread releaser([&] {
      // Holds the texture back until the elapsed time has been read; released sooner, it could end
      // the wait before the limit was tested. The flush must read the clock twice, or this thread
      // would wait forever.
      measured.get_future().wait();
      const auto [texture, release] = takenTexture(sink, 0);
      if (release != nullptr) release(texture);
    });
    // At 29,999 ms the wait goes on and the returned texture ends it with success; at 30,000 ms it
    // fails whether or not the texture comes back afterwards.
    EXPECT_EQ(handover->flush(sink, error), c.flushed) << c.elapsedMs;
    releaser.join();
    EXPECT_EQ(error, c.flushed ? "" : "the encoder released no frame for 30 s") << c.elapsedMs;
  }
}

}  // namespace
