#include "engine/video/export/driver/frame_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/video/gl/context/egl_state.h"
#include "engine/video/export/mp4/mp4_sink.h"
#include "engine/video/model/reading/parse_export_spec.h"

namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

std::string specText(const std::string& background, const std::string& extra = "") {
  return R"({"width": 320, "height": 180, "fps": 30, "codec": "h264",
    "settings": [{"key": "a", "linkMixRecordKey": "t1", "background": ")" +
         background + R"(", "color": "#204080"}],
    "timeline": [{"startBeat": 0, "settingsKey": "a"}],
    "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
    "global": {"fadeInSeconds": 1, "fadeOutSeconds": 0, "durationSeconds": 2)" +
         extra + R"(}, "assets": {}})";
}

struct Export {
  Export(const std::string& text, const fs::path& output, bool sinkOnExportThreads = true,
         std::int64_t stallTimeoutMs = 5000) {
    std::string error;
    auto spec = video::parseExportSpec(text, error);
    EXPECT_TRUE(spec.has_value()) << error;
    video::Mp4SinkSettings settings;
    settings.output = output;
    settings.encoder = spec->encoder;
    settings.sampleRate = kRate;
    video::ExportDriver::Options options;
    options.spec = std::move(*spec);
    options.sampleRate = kRate;
    options.sink = video::makeMp4Sink(settings, error);
    EXPECT_NE(options.sink, nullptr) << error;
    options.sinkOnExportThreads = sinkOnExportThreads;
    options.stallTimeoutMs = stallTimeoutMs;
    driver = std::make_unique<video::ExportDriver>(std::move(options));
  }

  // Launches, pushes seconds of audio in blocks and waits for the end.
  bool run(double seconds, std::string& error) {
    std::promise<bool> done;
    driver->launchNative({}, [&done](bool ok, const std::string&) { done.set_value(ok); });
    const std::size_t blockFrames = 1024;
    std::vector<float> block(2 * blockFrames);
    const auto total = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t pushed = 0; pushed < total; pushed += blockFrames) {
      const std::size_t frames = std::min(blockFrames, total - pushed);
      for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(pushed + i) / kRate;
        block[2 * i] = block[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t));
      }
      driver->setBeat(static_cast<double>(pushed) / kRate * 2);
      if (!driver->pushAudio(block.data(), frames)) break;
    }
    driver->endAudio();
    const bool ok = driver->waitFinished(error);
    EXPECT_EQ(done.get_future().get(), ok);
    driver->joinVideoThread();
    return ok;
  }

  std::unique_ptr<video::ExportDriver> driver;
};

std::vector<std::uint8_t> decodedFrame(const fs::path& file, int index) {
  const fs::path raw = file.string() + "." + std::to_string(index) + ".rgb";
  fixtures::ffmpeg({"-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FrameLoop, AColourBackgroundBecomesAnMp4AsLongAsTheAudio) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("colour.mp4");
  Export exported(specText("color"), output);
  std::string error;
  ASSERT_TRUE(exported.run(2.0, error)) << error;
  const video::ExportProgress progress = exported.driver->progress();
  EXPECT_EQ(progress.framesDrawn, 60);
  EXPECT_EQ(progress.blocksDone, 94);  // 96000 frames in blocks of 1024
  EXPECT_GT(progress.drawMs + progress.composeMs, 0);

  const nlohmann::json probe = fixtures::ffprobe({"-show_streams", output.string()});
  const nlohmann::json& video = probe.at("streams").at(0).at("codec_type") == "video" ? probe.at("streams").at(0)
                                                                                      : probe.at("streams").at(1);
  EXPECT_EQ(video.at("nb_frames"), "60");
  EXPECT_DOUBLE_EQ(std::stod(video.at("duration").get<std::string>()), 2.0);
  // The fade in: frame 15 (0.5 s) is half way, frame 45 shows the colour itself.
  const std::vector<std::uint8_t> full = decodedFrame(output, 45);
  ASSERT_EQ(full.size(), 320u * 180 * 3);
  const std::size_t centre = (90 * 320 + 160) * 3;
  EXPECT_NEAR(full[centre], 0x20, 4);
  EXPECT_NEAR(full[centre + 1], 0x40, 4);
  EXPECT_NEAR(full[centre + 2], 0x80, 4);
  const std::vector<std::uint8_t> half = decodedFrame(output, 15);
  EXPECT_NEAR(half[centre + 2], 0x80 / 2, 6);
  const std::vector<std::uint8_t> black = decodedFrame(output, 0);
  EXPECT_NEAR(black[centre + 2], 0, 4);
}

GLenum waitFails(GLsync, GLbitfield, GLuint64) { return GL_WAIT_FAILED; }

// A GPU whose frames can never be waited for fails the export before its first frame, at the
// readback stage, and leaves no file. The export's context is made first so that its wait can be
// swapped for one that fails, as no GPU here does.
TEST(FrameLoop, AReadbackThatFailsBeforeTheFirstFrameNamesTheReadbackStage) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("unread.mp4");
  Export exported(specText("color"), output);
  std::string error;
  video::GlContext* context = exported.driver->ensureContext(error);
  ASSERT_NE(context, nullptr) << error;
  const_cast<video::GlFunctions&>(context->gl()).glClientWaitSync = waitFails;
  EXPECT_FALSE(exported.run(0.5, error));
  EXPECT_EQ(error, "the GPU did not finish a frame (glClientWaitSync failed)");
  EXPECT_EQ(exported.driver->failedStage(), video::ExportDriver::kStageReadback);
  EXPECT_EQ(video::ExportDriver::stageName(exported.driver->failedStage()), "readback");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.file(".unread.mp4.partial")));
}

TEST(FrameLoop, ABackgroundWithoutALayerFailsWithItsText) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("lucid.mp4");
  Export exported(specText("lucid"), output);
  std::string error;
  EXPECT_FALSE(exported.run(0.5, error));
  EXPECT_EQ(error, "the video's 'lucid' background has no layer (not drawn natively)");
  EXPECT_EQ(exported.driver->failedStage(), 0);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.file(".lucid.mp4.partial")));

  Export animation(specText("animation"), folder.file("animation.mp4"));
  EXPECT_FALSE(animation.run(0.5, error));
  EXPECT_EQ(error, "the video's 'animation' background has no layer (the export's worker added no Butterchurn)");
}

// Pixels of a decoded frame that differ from the colour background by more than a coding error.
int pixelsOffColour(const std::vector<std::uint8_t>& frame) {
  int off = 0;
  for (std::size_t i = 0; i + 2 < frame.size(); i += 3) {
    if (std::abs(frame[i] - 0x20) > 24 || std::abs(frame[i + 1] - 0x40) > 24 || std::abs(frame[i + 2] - 0x80) > 24) {
      ++off;
    }
  }
  return off;
}

TEST(FrameLoop, OverlayLayersDrawOverTheBackground) {
  fixtures::TempFolder folder;
  std::string withLine = specText("color");
  withLine.replace(withLine.find(R"("color": "#204080")"), 18, R"("color": "#204080", "showWavLine": true)");
  std::string error;
  Export plain(specText("color"), folder.file("plain.mp4"));
  ASSERT_TRUE(plain.run(2.0, error)) << error;
  Export lined(withLine, folder.file("line.mp4"));
  ASSERT_TRUE(lined.run(2.0, error)) << error;
  EXPECT_EQ(pixelsOffColour(decodedFrame(folder.file("plain.mp4"), 45)), 0);
  // The waveform of the pushed 440 Hz tone crosses the picture.
  EXPECT_GT(pixelsOffColour(decodedFrame(folder.file("line.mp4"), 45)), 320);
}

TEST(FrameLoop, TheNativeVisualizerDrawsTheAnimationBackground) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("animation.mp4");
  std::string text = specText("animation");
  text.insert(1, R"("butterchurnNative": true, )");
  Export exported(text, output);
  std::string error;
  ASSERT_TRUE(exported.run(1.0, error)) << error;
  EXPECT_EQ(exported.driver->progress().framesDrawn, 30);
  EXPECT_TRUE(fs::exists(output));
}

TEST(FrameLoop, AVideoWithNoRecordToDrawIsRefusedAtTheStart) {
  fixtures::TempFolder folder;
  std::string text = specText("color");
  const std::size_t start = text.find(R"("settings": [)");
  text.replace(start, text.find(R"("timeline")") - start, R"("settings": [], )");
  Export exported(text, folder.file("none.mp4"));
  std::string error;
  EXPECT_FALSE(exported.run(0.2, error));
  EXPECT_EQ(error, "no frame of the video would have a record to draw (1 timeline entries, 0 records, 1 tracks)");
}

TEST(FrameLoop, AJavaScriptBackgroundDrawsThroughTheCallersThread) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("external.mp4");
  Export exported(specText("custom"), output, false);
  video::ExportDriver& driver = *exported.driver;
  std::atomic<int> renders{0};
  auto layer = std::make_shared<video::ExternalLayer>();
  layer->name = "custom";
  layer->drawsSide = [](const video::SceneState&) { return true; };
  layer->render = [&renders](const video::FrameInputs&, const video::SceneState&, int)
      -> std::optional<video::ExternalImage> {
    ++renders;
    return std::nullopt;  // no picture: the background stays black
  };
  driver.addExternalLayer("custom", layer);
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping) {
      driver.runCallerTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string error;
  const bool ok = exported.run(0.5, error);
  pumping = false;
  pump.join();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(renders, 15);
  const std::vector<std::uint8_t> frame = decodedFrame(output, 14);
  EXPECT_NEAR(frame[(90 * 320 + 160) * 3 + 2], 0, 4);
}

// What a JavaScript sink sees: the frames' times, and the audio in the order it was planned.
class StampSink : public video::FrameSink {
 public:
  bool writeAudio(const float*, std::size_t frames, std::string&) override {
    audioFrames += frames;
    return true;
  }
  bool writeVideo(const video::VideoFrameView& frame, std::string&) override {
    timestamps.push_back(frame.timestampUs);
    durations.push_back(frame.durationUs);
    rgbaStrides.push_back(frame.rgbaStride);
    return true;
  }
  bool finish(std::string&) override {
    finished = true;
    return true;
  }
  void abandon() override {}

  std::size_t audioFrames = 0;
  std::vector<std::int64_t> timestamps;
  std::vector<std::int64_t> durations;
  std::vector<std::int32_t> rgbaStrides;
  bool finished = false;
};

TEST(FrameLoop, ASinkOnTheCallersThreadSeesTheFrameClock) {
  std::string error;
  auto spec = video::parseExportSpec(specText("color"), error);
  ASSERT_TRUE(spec.has_value()) << error;
  video::ExportDriver::Options options;
  options.spec = std::move(*spec);
  options.sampleRate = kRate;
  auto sink = std::make_unique<StampSink>();
  StampSink* stamps = sink.get();
  options.sink = std::move(sink);
  options.sinkOnExportThreads = false;
  video::ExportDriver driver(std::move(options));
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping) {
      driver.runCallerTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  driver.launchNative({}, [](bool, const std::string&) {});
  std::vector<float> block(2 * 4800, 0.1f);  // 100 ms
  ASSERT_TRUE(driver.pushAudio(block.data(), 4800));
  driver.endAudio();
  const bool ok = driver.waitFinished(error);
  driver.joinVideoThread();
  pumping = false;
  pump.join();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(stamps->timestamps, (std::vector<std::int64_t>{0, 33333, 66667}));
  EXPECT_EQ(stamps->durations, (std::vector<std::int64_t>{33333, 33334, 33333}));
  EXPECT_EQ(stamps->rgbaStrides, (std::vector<std::int32_t>(3, -320 * 4)));  // RGBA, top row first
  EXPECT_EQ(stamps->audioFrames, 4800u);
  EXPECT_TRUE(stamps->finished);
}

// The JavaScript thread both pushes the audio and runs the sink: while it waits for room in the
// audio queue it runs the export's tasks, or the two would wait for each other.
TEST(FrameLoop, APushWaitingOnTheCallersThreadRunsItsTasks) {
  std::string error;
  auto spec = video::parseExportSpec(specText("color"), error);
  ASSERT_TRUE(spec.has_value()) << error;
  video::ExportDriver::Options options;
  options.spec = std::move(*spec);
  options.sampleRate = kRate;
  auto sink = std::make_unique<StampSink>();
  StampSink* stamps = sink.get();
  options.sink = std::move(sink);
  options.sinkOnExportThreads = false;
  options.maxQueuedBlocks = 2;
  options.stallTimeoutMs = 3000;
  video::ExportDriver driver(std::move(options));
  std::promise<bool> done;
  driver.launch([] {}, [&done](bool ok, const std::string&) { done.set_value(ok); });
  std::vector<float> block(2 * 1024, 0.1f);
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(driver.pushAudio(block.data(), 1024)) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
  driver.endAudio();
  std::future<bool> finished = done.get_future();
  while (finished.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) driver.runCallerTasks();
  EXPECT_TRUE(finished.get());
  driver.joinVideoThread();
  EXPECT_EQ(stamps->audioFrames, 30u * 1024);
  EXPECT_EQ(stamps->timestamps.size(), 20u);  // 0.64 s at 30 fps
  EXPECT_TRUE(stamps->finished);
}

// A sink on the export's own threads that a producer watches: the frames it has had, in order.
class WatchedSink : public video::FrameSink {
 public:
  bool writeAudio(const float*, std::size_t, std::string&) override { return true; }
  bool writeVideo(const video::VideoFrameView& frame, std::string&) override {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(frame.index);
    }
    changed_.notify_all();
    return true;
  }
  bool finish(std::string&) override { return true; }
  void abandon() override {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
  }
  // Until the sink has had count frames; false when the export gave up first.
  bool waitForFrames(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || frames_.size() >= count; });
    return !abandoned_;
  }
  std::vector<std::int64_t> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> frames_;
  bool abandoned_ = false;
};

// A producer that pushes a block only once the sink has had the frames of the block before it (or,
// one block ahead, of the block before that) is served: once nothing is left to draw, the frames
// drawn so far go to the sink rather than wait behind the next ones; where the beat lengths cover a
// block its frames are drawn without the block after it; and a producer that may wait for the sink
// has the frames that wait for its audio (the next block's beat, or the audio past a fade out to the
// audio's end) planned once it has pushed nothing for a while.
TEST(FrameLoop, AProducerThatWaitsForTheFramesOfItsBlocksIsServed) {
  const struct {
    const char* name;
    bool beatLengths;
    int ahead;
    bool mayWaitForSink;
    bool fadeOut;
  } cases[] = {{"with beat lengths, waiting for each block's frames", true, 0, false, false},
               {"with beat lengths, a block ahead", true, 1, false, false},
               {"without beat lengths, a block ahead", false, 1, false, false},
               {"without beat lengths, waiting for each block's frames", false, 0, true, false},
               {"without beat lengths, a block ahead, fading out", false, 1, true, true},
               {"with beat lengths, waiting for each block's frames, fading out", true, 0, true, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string error;
    auto spec = video::parseExportSpec(specText("color"), error);
    ASSERT_TRUE(spec.has_value()) << error;
    if (row.beatLengths) spec->beatSeconds.assign(64, 0.5);
    if (row.fadeOut) {
      // To the end of the audio, which the frames would wait for.
      spec->durationSeconds = 0;
      spec->fadeOutSeconds = 1;
    }
    video::ExportDriver::Options options;
    options.producerMayWaitForSink = row.mayWaitForSink;
    options.spec = std::move(*spec);
    options.sampleRate = kRate;
    auto sink = std::make_unique<WatchedSink>();
    WatchedSink& watched = *sink;
    options.sink = std::move(sink);
    // A producer left waiting ends the export after this long without audio: far beyond what a
    // block's frames take, even sanitized on a loaded machine.
    options.audioTimeoutMs = 20000;
    video::ExportDriver driver(std::move(options));
    driver.launchNative({}, [](bool, const std::string&) {});
    const std::vector<float> block(2 * 4800, 0.1f);  // 100 ms: 3 frames
    const int blocks = 20;
    for (int next = 0; next < blocks; ++next) {
      if (!watched.waitForFrames(3 * static_cast<std::size_t>(std::max(0, next - row.ahead)))) break;
      driver.setBeat(next * 0.2);
      if (!driver.pushAudio(block.data(), 4800)) break;
    }
    driver.endAudio();
    const bool ok = driver.waitFinished(error);
    driver.joinVideoThread();
    EXPECT_TRUE(ok) << error;
    std::vector<std::int64_t> all(3 * blocks);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(watched.frames(), all);
  }
}

TEST(FrameLoop, ACancelledExportEndsCancelledAndLeavesNoFile) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("cancelled.mp4");
  Export exported(specText("color"), output);
  video::ExportDriver& driver = *exported.driver;
  driver.launchNative({}, [](bool, const std::string&) {});
  std::vector<float> block(2 * 1024);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(driver.pushAudio(block.data(), 1024));
  driver.cancel();
  std::string error;
  EXPECT_FALSE(driver.waitFinished(error));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(driver.failedStage(), 0);
  driver.joinVideoThread();
  EXPECT_FALSE(driver.pushAudio(block.data(), 1024));
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.file(".cancelled.mp4.partial")));
}

TEST(FrameLoop, AFailedRunningExportEndsWithTheFailText) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("failed.mp4");
  Export exported(specText("color"), output);
  video::ExportDriver& driver = *exported.driver;
  std::promise<std::string> ended;
  driver.launchNative({}, [&ended](bool, const std::string& text) { ended.set_value(text); });
  std::vector<float> block(2 * 1024);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(driver.pushAudio(block.data(), 1024));
  driver.abort("the user stopped it");
  EXPECT_EQ(ended.get_future().get(), "the user stopped it");
  std::string error;
  EXPECT_FALSE(driver.waitFinished(error));
  EXPECT_EQ(error, "the user stopped it");
  driver.joinVideoThread();
  // A later fail changes nothing.
  driver.abort("too late");
  EXPECT_FALSE(driver.waitFinished(error));
  EXPECT_EQ(error, "the user stopped it");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.file(".failed.mp4.partial")));
}

// A one-record description whose record and assets members are given as JSON text.
std::string sceneSpecText(const std::string& record, const std::string& assets) {
  return R"({"width": 320, "height": 180, "fps": 30, "codec": "h264",
    "settings": [{"key": "a", "linkMixRecordKey": "t1", )" +
         record + R"(}],
    "timeline": [{"startBeat": 0, "settingsKey": "a"}],
    "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
    "global": {"fadeInSeconds": 0, "fadeOutSeconds": 0, "durationSeconds": 1}, "assets": {)" +
         assets + "}}";
}

fs::path writeFile(const fixtures::TempFolder& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder.file(name)) << text;
  return folder.file(name);
}

std::array<int, 3> centreOf(const std::vector<std::uint8_t>& frame) {
  const std::size_t centre = (90 * 320 + 160) * 3;
  if (frame.size() != 320u * 180 * 3) return {-1, -1, -1};
  return {frame[centre], frame[centre + 1], frame[centre + 2]};
}

// The assets member of a Shadertoy shader "grey" that paints (0.25, 0.5, 0.75).
std::string greyShadertoyAssets(const fixtures::TempFolder& folder) {
  const fs::path shader = writeFile(
      folder, "grey.json",
      nlohmann::json("void mainImage(out vec4 c, in vec2 p) { c = vec4(0.25, 0.5, 0.75, 1.0); }").dump());
  return R"("shadertoy": {"shaders": {"grey": )" + nlohmann::json(shader.string()).dump() + "}}";
}

// The assets member of a Lucid style "pulse" whose red is the beat's pulse, green 0.25 and blue 0.5,
// shown through an output pass that applies the exposure.
std::string pulseLucidAssets(const fixtures::TempFolder& folder) {
  const auto quoted = [](const fs::path& path) { return nlohmann::json(path.string()).dump(); };
  const fs::path vertex = writeFile(folder, "lucid.vert", R"(#version 300 es
in vec2 position;
in vec2 uv;
out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position, 0.0, 1.0); }
)");
  const fs::path outputPass = writeFile(folder, "output.frag", R"(#version 300 es
precision highp float;
uniform sampler2D source;
uniform float toneMap;
uniform float exposure;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(source, vUv) * (toneMap > 0.5 ? exposure : 1.0); }
)");
  const fs::path style = writeFile(folder, "pulse.frag", R"(#version 300 es
precision highp float;
uniform float pulse;
out vec4 colour;
void main() { colour = vec4(pulse, 0.25, 0.5, 1.0); }
)");
  return R"("lucid": {"vertex": )" + quoted(vertex) + R"(, "output": )" + quoted(outputPass) +
         R"(, "exposure": 1, "styles": {"pulse": {"kind": "acid", "fragment": )" + quoted(style) +
         R"(, "sceneWidth": 64, "sceneHeight": 36}}})";
}

TEST(FrameLoop, AShadertoyExportDrawsItsShader) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("shadertoy.mp4");
  Export exported(sceneSpecText(R"("background": "shadertoy", "shaderToyId": "grey")", greyShadertoyAssets(folder)),
                  output);
  std::string error;
  ASSERT_TRUE(exported.run(1.0, error)) << error;
  EXPECT_EQ(exported.driver->progress().framesDrawn, 30);
  for (int index : {0, 15, 29}) {
    const std::array<int, 3> pixel = centreOf(decodedFrame(output, index));
    EXPECT_NEAR(pixel[0], 64, 5) << "frame " << index;
    EXPECT_NEAR(pixel[1], 128, 5) << "frame " << index;
    EXPECT_NEAR(pixel[2], 191, 5) << "frame " << index;
  }
}

TEST(FrameLoop, ALucidExportDrawsItsStyleThroughTheOutputPass) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("lucid.mp4");
  Export exported(sceneSpecText(R"("background": "lucid", "lucidStyleId": "pulse")", pulseLucidAssets(folder)), output);
  std::string error;
  ASSERT_TRUE(exported.run(1.0, error)) << error;
  EXPECT_EQ(exported.driver->progress().framesDrawn, 30);
  // The style's green and blue are fixed; its red follows the beat's pulse.
  for (int index : {0, 15, 29}) {
    const std::array<int, 3> pixel = centreOf(decodedFrame(output, index));
    EXPECT_NEAR(pixel[1], 64, 5) << "frame " << index;
    EXPECT_NEAR(pixel[2], 128, 5) << "frame " << index;
  }
}

// Which object made each GL program, read from its shader texts, and the order in which the programs
// were linked, used and deleted: the test's own GL functions note these and hand every call on to the
// driver's.
struct ProgramOwners {
  std::mutex mutex;
  std::map<GLuint, std::string> shaderTexts;
  std::map<GLuint, std::string> programTexts;
  std::map<GLuint, std::string> ownerOf;
  std::vector<std::string> linked;   // the owner of each linked program that has a known one, in order
  std::vector<std::string> owners;   // likewise for each deleted program
  std::vector<std::string> events;   // the owner of each program put to use, and what the test adds
  decltype(video::GlFunctions::glShaderSource) shaderSource = nullptr;
  decltype(video::GlFunctions::glAttachShader) attachShader = nullptr;
  decltype(video::GlFunctions::glLinkProgram) linkProgram = nullptr;
  decltype(video::GlFunctions::glUseProgram) useProgram = nullptr;
  decltype(video::GlFunctions::glDeleteProgram) deleteProgram = nullptr;

  // Notes through the context's own GL functions from now until the test ends.
  void watch(video::GlContext& context);
  void note(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
};
ProgramOwners* programOwners = nullptr;

// A word that only the owner's shaders hold: the native background's YUV planes, the compositor's
// dissolve noise, the overlays' particles, waveform and spectrum, the test's own Shadertoy and Lucid
// sources.
std::string ownerOfText(const std::string& text) {
  static const std::pair<const char*, const char*> kOwnerWords[] = {
      {"uInterleaved", "background"}, {"uNoiseOffset", "compositor"}, {"u_sigma", "particles"},
      {"u_halfWidth", "waveform"},     {"u_dots", "spectrum"},        {"mainImage", "shadertoy"},
      {"toneMap", "lucid"},            {"uniform float pulse", "lucid"}};
  for (const auto& [word, owner] : kOwnerWords) {
    if (text.find(word) != std::string::npos) return owner;
  }
  return "";
}

void notedShaderSource(GLuint shader, GLsizei count, const GLchar* const* texts, const GLint* lengths) {
  {
    std::lock_guard lock(programOwners->mutex);
    std::string& text = programOwners->shaderTexts[shader];
    text.clear();
    for (GLsizei i = 0; i < count; ++i) {
      text += lengths == nullptr || lengths[i] < 0 ? std::string(texts[i]) : std::string(texts[i], lengths[i]);
    }
  }
  programOwners->shaderSource(shader, count, texts, lengths);
}

void notedAttachShader(GLuint program, GLuint shader) {
  {
    std::lock_guard lock(programOwners->mutex);
    programOwners->programTexts[program] += programOwners->shaderTexts[shader];
  }
  programOwners->attachShader(program, shader);
}

void notedLinkProgram(GLuint program) {
  {
    std::lock_guard lock(programOwners->mutex);
    const std::string owner = ownerOfText(programOwners->programTexts[program]);
    programOwners->ownerOf[program] = owner;
    if (!owner.empty()) programOwners->linked.push_back(owner);
  }
  programOwners->linkProgram(program);
}

void notedUseProgram(GLuint program) {
  {
    std::lock_guard lock(programOwners->mutex);
    const auto found = programOwners->ownerOf.find(program);
    if (found != programOwners->ownerOf.end() && !found->second.empty()) programOwners->events.push_back(found->second);
  }
  programOwners->useProgram(program);
}

void notedDeleteProgram(GLuint program) {
  {
    std::lock_guard lock(programOwners->mutex);
    const std::string owner = ownerOfText(programOwners->programTexts[program]);
    programOwners->programTexts.erase(program);
    programOwners->ownerOf.erase(program);
    if (!owner.empty()) programOwners->owners.push_back(owner);
  }
  programOwners->deleteProgram(program);
}

void ProgramOwners::watch(video::GlContext& context) {
  auto& gl = const_cast<video::GlFunctions&>(context.gl());
  shaderSource = std::exchange(gl.glShaderSource, notedShaderSource);
  attachShader = std::exchange(gl.glAttachShader, notedAttachShader);
  linkProgram = std::exchange(gl.glLinkProgram, notedLinkProgram);
  useProgram = std::exchange(gl.glUseProgram, notedUseProgram);
  deleteProgram = std::exchange(gl.glDeleteProgram, notedDeleteProgram);
  programOwners = this;
}

// Each owner once, at the place of its first (or last) entry.
std::vector<std::string> firstPlaces(const std::vector<std::string>& entries) {
  std::vector<std::string> order;
  for (const std::string& entry : entries) {
    if (std::find(order.begin(), order.end(), entry) == order.end()) order.push_back(entry);
  }
  return order;
}
std::vector<std::string> lastPlaces(std::vector<std::string> entries) {
  std::reverse(entries.begin(), entries.end());
  std::vector<std::string> order = firstPlaces(entries);
  std::reverse(order.begin(), order.end());
  return order;
}

// The teardown frees the scene layers, Lucid then Shadertoy, before the compositor that composes their
// pictures, then the overlays in their order.
TEST(FrameLoop, TheSceneLayersAreTornDownBeforeTheCompositor) {
  fixtures::TempFolder folder;
  const std::string text =
      R"({"width": 320, "height": 180, "fps": 30, "codec": "h264",
    "settings": [
      {"key": "a", "linkMixRecordKey": "t1", "background": "lucid", "lucidStyleId": "pulse", "showWavLine": true},
      {"key": "b", "linkMixRecordKey": "t1", "background": "shadertoy", "shaderToyId": "grey"}],
    "timeline": [{"startBeat": 0, "settingsKey": "a"}, {"startBeat": 1, "settingsKey": "b"}],
    "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
    "global": {"fadeInSeconds": 0, "fadeOutSeconds": 0, "durationSeconds": 1}, "assets": {)" +
      greyShadertoyAssets(folder) + ", " + pulseLucidAssets(folder) + "}}";
  Export exported(text, folder.file("scenes.mp4"));
  std::string error;
  video::GlContext* context = exported.driver->ensureContext(error);
  ASSERT_NE(context, nullptr) << error;
  ProgramOwners programs;
  programs.watch(*context);
  const bool ok = exported.run(1.0, error);
  exported.driver.reset();
  programOwners = nullptr;
  ASSERT_TRUE(ok) << error;

  EXPECT_EQ(lastPlaces(programs.owners),
            (std::vector<std::string>{"lucid", "shadertoy", "compositor", "particles", "waveform", "spectrum"}));
}

// The layers are set up in a fixed order: the native background, the compositor, the scene layers
// (Shadertoy before Lucid), then the overlays in their order; the first that fails stops the set-up
// with its text. Shadertoy only reads its shaders when it is set up, so it links nothing then.
TEST(FrameLoop, TheLayersAreSetUpInOrderUntilTheFirstFails) {
  const struct {
    const char* missing;
    const char* text;
    std::vector<std::string> linked;
  } cases[] = {
      {"", "", {"background", "compositor", "lucid", "particles", "waveform", "spectrum"}},
      {"grey.json", "shadertoy: the shader grey has no file", {"background", "compositor"}},
      {"output.frag", "lucid: the vertex or output shader has no file", {"background", "compositor"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    fixtures::TempFolder folder;
    // The Shadertoy record shows on no frame, so that nothing but its set-up touches it.
    const std::string text =
        R"({"width": 320, "height": 180, "fps": 30, "codec": "h264",
      "settings": [
        {"key": "a", "linkMixRecordKey": "t1", "background": "lucid", "lucidStyleId": "pulse"},
        {"key": "b", "linkMixRecordKey": "t1", "background": "shadertoy", "shaderToyId": "grey"}],
      "timeline": [{"startBeat": 0, "settingsKey": "a"}],
      "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
      "global": {"fadeInSeconds": 0, "fadeOutSeconds": 0, "durationSeconds": 1}, "assets": {)" +
        greyShadertoyAssets(folder) + ", " + pulseLucidAssets(folder) + "}}";
    if (*row.missing != 0) fs::remove(folder.file(row.missing));
    Export exported(text, folder.file("set-up.mp4"));
    std::string error;
    video::GlContext* context = exported.driver->ensureContext(error);
    ASSERT_NE(context, nullptr) << error;
    ProgramOwners programs;
    programs.watch(*context);
    const bool ok = exported.run(0.2, error);
    exported.driver->joinVideoThread();
    EXPECT_EQ(ok, *row.text == 0) << error;
    if (*row.text != 0) {
      EXPECT_EQ(error, row.text);
      EXPECT_EQ(exported.driver->failedStage(), 0);
    }
    exported.driver.reset();
    programOwners = nullptr;
    EXPECT_EQ(firstPlaces(programs.linked), row.linked);
  }
}

// The GL calls of a JavaScript background's copy, seen through the export's own GL functions: the
// filter of each blit from the background's texture, the fence that follows the copy and whether it
// was deleted. The copy's wait can be made to fail or never to end.
struct CopySpy {
  std::atomic<GLuint> texture{0};
  bool attached = false;
  bool copied = false;
  GLsync fence = nullptr;
  bool fenceDeleted = false;
  std::vector<GLenum> filters;
  GLenum waitAnswer = 0;  // 0: the real wait
  decltype(video::GlFunctions::glFramebufferTexture2D) attach = nullptr;
  decltype(video::GlFunctions::glBlitFramebuffer) blit = nullptr;
  decltype(video::GlFunctions::glFenceSync) fenceSync = nullptr;
  decltype(video::GlFunctions::glClientWaitSync) wait = nullptr;
  decltype(video::GlFunctions::glDeleteSync) deleteSync = nullptr;
};
CopySpy* copySpy = nullptr;

void spiedAttach(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
  if (target == GL_READ_FRAMEBUFFER && texture != 0 && texture == copySpy->texture) copySpy->attached = true;
  if (target == GL_READ_FRAMEBUFFER && texture == 0 && copySpy->attached) {
    copySpy->attached = false;
    copySpy->copied = true;
  }
  copySpy->attach(target, attachment, textarget, texture, level);
}

void spiedBlit(GLint x0, GLint y0, GLint x1, GLint y1, GLint dx0, GLint dy0, GLint dx1, GLint dy1, GLbitfield mask,
               GLenum filter) {
  if (copySpy->attached) copySpy->filters.push_back(filter);
  copySpy->blit(x0, y0, x1, y1, dx0, dy0, dx1, dy1, mask, filter);
}

GLsync spiedFenceSync(GLenum condition, GLbitfield flags) {
  const GLsync fence = copySpy->fenceSync(condition, flags);
  if (std::exchange(copySpy->copied, false)) copySpy->fence = fence;
  return fence;
}

GLenum spiedWait(GLsync fence, GLbitfield flags, GLuint64 timeout) {
  if (fence == copySpy->fence && copySpy->waitAnswer != 0) return copySpy->waitAnswer;
  return copySpy->wait(fence, flags, timeout);
}

void spiedDeleteSync(GLsync fence) {
  if (fence == copySpy->fence) copySpy->fenceDeleted = true;
  copySpy->deleteSync(fence);
}

// An export of the 'custom' background, which JavaScript draws: a thread stands in for the caller's
// and runs its tasks; the render function paints a width x height texture of (0.25, 0.5, 0.75) in a
// context that shares objects with the export's, or gives no picture when the width is 0.
struct JsBackgroundExport {
  JsBackgroundExport(const fs::path& output, int width, int height, std::int64_t stallTimeoutMs = 5000,
                     const std::string& text = specText("custom"))
      : exported(text, output, false, stallTimeoutMs) {
    video::ExportDriver& driver = *exported.driver;
    std::string error;
    context = driver.ensureContext(error);
    EXPECT_NE(context, nullptr) << error;
    auto layer = std::make_shared<video::ExternalLayer>();
    layer->name = "custom";
    layer->drawsSide = [](const video::SceneState&) { return true; };
    layer->render = [this, &driver, width, height](const video::FrameInputs& inputs, const video::SceneState& side,
                                                   int) -> std::optional<video::ExternalImage> {
      ++renders;
      if (programOwners != nullptr) {
        programOwners->note("render " + side.settings->key + (side.outgoing ? "<" : "") + " " +
                            std::to_string(inputs.frame.index));
      }
      if (width == 0) return std::nullopt;
      if (!painter) {
        std::string failure;
        painter = driver.sharedContext()->createShared(failure);
        if (!painter) return std::nullopt;
        const video::GlFunctions& gl = painter->gl();
        GLuint name = 0;
        gl.glGenTextures(1, &name);
        gl.glBindTexture(GL_TEXTURE_2D, name);
        const std::vector<std::uint8_t> pixels = [&] {
          std::vector<std::uint8_t> rgba;
          for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {64, 128, 191, 255});
          return rgba;
        }();
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        gl.glFinish();
        texture = name;
        if (copySpy != nullptr) copySpy->texture = name;
      }
      return video::ExternalImage{texture, width, height};
    };
    driver.addExternalLayer("custom", layer);
  }

  // Spies on the copy through the export's GL functions.
  void spy(CopySpy& spy) {
    auto& gl = const_cast<video::GlFunctions&>(context->gl());
    spy.attach = std::exchange(gl.glFramebufferTexture2D, spiedAttach);
    spy.blit = std::exchange(gl.glBlitFramebuffer, spiedBlit);
    spy.fenceSync = std::exchange(gl.glFenceSync, spiedFenceSync);
    spy.wait = std::exchange(gl.glClientWaitSync, spiedWait);
    spy.deleteSync = std::exchange(gl.glDeleteSync, spiedDeleteSync);
    copySpy = &spy;
  }

  bool run(double seconds, std::string& error) {
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
      while (pumping) {
        exported.driver->runCallerTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      painter.reset();
    });
    const bool ok = exported.run(seconds, error);
    pumping = false;
    pump.join();
    copySpy = nullptr;
    return ok;
  }

  Export exported;
  video::GlContext* context = nullptr;
  std::unique_ptr<video::GlContext> painter;  // made and dropped on the caller's thread
  GLuint texture = 0;
  std::atomic<int> renders{0};
};

// A picture of the frame's size is copied pixel for pixel; one of another size is scaled smoothly.
TEST(FrameLoop, AJavaScriptPictureIsCopiedNearestOnlyWhenItHasTheFramesSize) {
  const struct {
    int width, height;
    GLenum filter;
  } cases[] = {{320, 180, GL_NEAREST}, {160, 90, GL_LINEAR}, {640, 360, GL_LINEAR}};
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    fixtures::TempFolder folder;
    const fs::path output = folder.file("copied.mp4");
    JsBackgroundExport exported(output, row.width, row.height, 5000, sceneSpecText(R"("background": "custom")", ""));
    CopySpy spy;
    exported.spy(spy);
    std::string error;
    ASSERT_TRUE(exported.run(0.5, error)) << error;
    EXPECT_EQ(spy.filters, std::vector<GLenum>(15, row.filter));  // one copy a frame
    EXPECT_TRUE(spy.fenceDeleted);
    const std::array<int, 3> pixel = centreOf(decodedFrame(output, 14));
    EXPECT_NEAR(pixel[0], 64, 5);
    EXPECT_NEAR(pixel[1], 128, 5);
    EXPECT_NEAR(pixel[2], 191, 5);
  }
}

TEST(FrameLoop, AJavaScriptPictureWhoseCopyCannotBeWaitedForFailsTheExport) {
  const struct {
    GLenum answer;
    std::int64_t stallTimeoutMs;
    const char* text;
  } cases[] = {
      {GL_WAIT_FAILED, 5000, "the GPU's copy of an external background could not be waited for (glClientWaitSync failed)"},
      {GL_TIMEOUT_EXPIRED, 1000, "the GPU did not finish copying an external background within 1 s"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    fixtures::TempFolder folder;
    const fs::path output = folder.file("unwaited.mp4");
    JsBackgroundExport exported(output, 64, 36, row.stallTimeoutMs);
    CopySpy spy;
    spy.waitAnswer = row.answer;
    exported.spy(spy);
    std::string error;
    EXPECT_FALSE(exported.run(0.5, error));
    EXPECT_EQ(error, row.text);
    EXPECT_EQ(exported.exported.driver->failedStage(), 0);
    EXPECT_TRUE(spy.fenceDeleted);
    EXPECT_EQ(exported.renders, 1);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(folder.file(".unwaited.mp4.partial")));
  }
}

// eglMakeCurrent for the export's context, failing at its given call from the video thread.
struct MakeCurrentFailure {
  PFNEGLMAKECURRENTPROC real = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  std::atomic<int> calls{0};
  int failing = 0;
};
MakeCurrentFailure* makeCurrentFailure = nullptr;

EGLBoolean failingMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
  if (context == makeCurrentFailure->context && ++makeCurrentFailure->calls == makeCurrentFailure->failing) {
    return EGL_FALSE;
  }
  return makeCurrentFailure->real(display, draw, read, context);
}

// The export's context is made current as the set-up starts, again once the layers are set up, and
// again after each JavaScript background is drawn on the caller's thread; losing it at any of these
// is a failure of the running export, not of making the GL context.
TEST(FrameLoop, LosingTheGlContextFailsTheExport) {
  const struct {
    int failing;
    int renders;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}};
  for (const auto& row : cases) {
    SCOPED_TRACE("call " + std::to_string(row.failing));
    fixtures::TempFolder folder;
    const fs::path output = folder.file("lost.mp4");
    JsBackgroundExport exported(output, 0, 0);
    video::EglState& egl = exported.context->egl();
    MakeCurrentFailure failure;
    failure.context = egl.context;
    failure.failing = row.failing;
    failure.real = std::exchange(egl.eglMakeCurrent, failingMakeCurrent);
    makeCurrentFailure = &failure;
    std::string error;
    EXPECT_FALSE(exported.run(0.5, error));
    egl.eglMakeCurrent = failure.real;
    makeCurrentFailure = nullptr;
    EXPECT_EQ(error, "the video export's GL context is gone (eglMakeCurrent failed)");
    EXPECT_EQ(exported.exported.driver->failedStage(), 0);
    EXPECT_EQ(exported.renders, row.renders);
    EXPECT_FALSE(fs::exists(output));
  }
}

// During a transition the outgoing side is drawn before the current one, each with its overlays.
TEST(FrameLoop, ATransitionDrawsTheOutgoingSideFirstAndTheOverlaysOnBothSides) {
  fixtures::TempFolder folder;
  const std::string text = R"({"width": 320, "height": 180, "fps": 30, "codec": "h264",
    "settings": [
      {"key": "a", "linkMixRecordKey": "t1", "background": "custom", "showWavLine": true},
      {"key": "b", "linkMixRecordKey": "t1", "background": "custom", "showWavLine": true,
       "transitionStyle": "blend", "transitionLength": 1}],
    "timeline": [{"startBeat": 0, "settingsKey": "a"}, {"startBeat": 1, "settingsKey": "b"}],
    "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
    "global": {"fadeInSeconds": 0, "fadeOutSeconds": 0, "durationSeconds": 2}, "assets": {}})";
  JsBackgroundExport exported(folder.file("transition.mp4"), 0, 0, 5000, text);
  ProgramOwners programs;
  programs.watch(*exported.context);
  std::string error;
  const bool ok = exported.run(1.5, error);
  exported.exported.driver.reset();
  programOwners = nullptr;
  ASSERT_TRUE(ok) << error;

  // The renders in order, and each followed by its side's waveform before the next render.
  std::vector<std::string> renders;
  std::vector<std::string> drawn;
  for (const std::string& event : programs.events) {
    if (event.starts_with("render ")) {
      renders.push_back(event.substr(7));
      drawn.push_back("render");
    } else if (event == "waveform" && !drawn.empty() && drawn.back() != "waveform") {
      drawn.push_back("waveform");
    }
  }
  ASSERT_GT(renders.size(), 45u) << ::testing::PrintToString(renders);
  std::vector<std::string> alternating;
  for (std::size_t i = 0; i < renders.size(); ++i) alternating.insert(alternating.end(), {"render", "waveform"});
  EXPECT_EQ(drawn, alternating);
  int outgoing = 0;
  for (std::size_t i = 0; i < renders.size(); ++i) {
    const std::size_t mark = renders[i].find('<');
    if (mark == std::string::npos) continue;
    ++outgoing;
    EXPECT_EQ(renders[i].substr(0, 1), "a");
    ASSERT_LT(i + 1, renders.size());
    EXPECT_EQ(renders[i + 1], "b" + renders[i].substr(mark + 1));  // the same frame's current side
  }
  // A one-beat transition at 2 beats a second: half a second of frames with two sides.
  EXPECT_GE(outgoing, 15);
  EXPECT_LE(outgoing, 16);
  EXPECT_EQ(renders.size(), 45u + outgoing);
}

TEST(FrameLoop, RecordsLinkedToNoTrackAreLoggedAndStillDrawn) {
  fixtures::TempFolder folder;
  std::string text = specText("color");
  const std::string record = R"({"key": "a", "linkMixRecordKey": "t1")";
  text.replace(text.find(record), record.size(),
               R"({"key": "b", "linkMixRecordKey": "gone", "background": "color"}, {"key": "c", "linkMixRecordKey": "t1", "background": "color"}, )" +
                   record);
  Export exported(text, folder.file("unlinked.mp4"));
  testing::internal::CaptureStderr();
  std::string error;
  const bool ok = exported.run(0.5, error);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
  EXPECT_NE(logged.find("info: video export: 1 of 3 records link to no track of the mix; they show on the "
                        "frame's track\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(exported.driver->progress().framesDrawn, 15);
}

}  // namespace
