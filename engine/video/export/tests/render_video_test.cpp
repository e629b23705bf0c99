/*
 * Runs the setup of an mp4 export from its JSON description and checks the three ways it can end:
 * refused, running natively at once, or waiting for JavaScript to attach. makeVideoExport either
 * throws or returns a sink and a driver, and the registry, which is shared by the whole process,
 * keeps the outcome under the render's identifier. The tests therefore look at each outcome twice,
 * in what the call gives and in what takeExport or progressOf reports. A native export is then fed
 * audio through render, which finishes the sink, and its video thread is joined before the results
 * are read.
 */
#include "engine/video/export/render/render_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/video/export/registry/export_registry.h"
#include "engine/video/export/render/native_video_kinds.h"

namespace host = tessaro::audio_engine::host;
namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

// One record of the background over the mix; no background gives no record at all.
std::string videoText(const std::string& background = "color") {
  // The timeline names the record "a" in either case, so an empty background leaves an entry that
  // points to nothing. The record is linked to track t1, the one track of the description.
  const std::string settings =
      background.empty() ? "" : R"({"key": "a", "linkMixRecordKey": "t1", "background": ")" + background +
                                    R"(", "color": "#204080"})";
  return R"({"width": 64, "height": 36, "fps": 30, "codec": "h264", "settings": [)" + settings + R"(],
    "timeline": [{"startBeat": 0, "settingsKey": "a"}],
    "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
    "global": {"fadeInSeconds": 0, "fadeOutSeconds": 0, "durationSeconds": 1}, "assets": {}})";
}

// A video of nullopt stands for an mp4 request that carries no description at all.
host::RenderOutput mp4Output(const fs::path& path, std::optional<std::string> video) {
  host::RenderOutput output;
  output.path = path.string();
  output.format = "mp4";
  output.video = std::move(video);
  return output;
}

// Each render identifier once per process: the registry is process-wide.
std::string renderId(const std::string& name) {
  static int counter = 0;
  // The counter runs on across names, so two renders with the same name still get different
  // identifiers.
  return "render-" + name + "-" + std::to_string(++counter);
}

// Reads the refusal kept in the registry, and fails the test if an export can be taken under this
// identifier.
std::string refusalOf(const std::string& id) {
  std::string refusal;
  EXPECT_EQ(video::takeExport(id, 0, &refusal), nullptr);
  return refusal;
}

// One refused request with what it must throw. An angleDirectory of nullopt means that there is no
// GL folder, and an empty text means that just the start of the message is checked, as the JSON
// parser words the rest.
struct Refusal {
  const char* name;
  std::optional<std::string> video;
  std::optional<fs::path> angleDirectory;
  bool hasJsWorker;
  std::string text;
  bool setUpFailure = false;  // a VideoSetupError without a stage
};

TEST(RenderVideo, RefusalsThrowTheirTextsAndReachTheRegistry) {
  fixtures::TempFolder folder;
  const std::vector<Refusal> refusals = {
      {"no video", std::nullopt, fs::path(), false, "an mp4 render needs its video"},
      {"not json", std::string("{"), fs::path(), false, ""},
      {"no record to draw", videoText(""), fs::path(), false,
       "no frame of the video would have a record to draw (1 timeline entries, 0 records, 1 tracks)", true},
      {"animation without a worker", videoText("animation"), fs::path(), false,
       "the video needs the export's JS worker, which the export helper has not"},
      {"no GL folder and no worker", videoText(), std::nullopt, false,
       "the export helper has no ANGLE to draw the video with"},
  };
  for (const Refusal& refusal : refusals) {
    const std::string id = renderId("refused");
    // The identifier is made outside the try because the registry is asked for it again after the
    // throw.
    try {
      host::makeVideoExport(id, mp4Output(folder.file("out.mp4"), refusal.video), kRate, refusal.angleDirectory,
                            refusal.hasJsWorker);
      ADD_FAILURE() << refusal.name << ": not refused";
    } catch (const std::runtime_error& failure) {
      const std::string text = failure.what();
      // VideoSetupError is caught through its base class, so the cast is what tells a setup
      // failure from a plain error.
      const auto* setUp = dynamic_cast<const host::VideoSetupError*>(&failure);
      EXPECT_EQ(setUp != nullptr, refusal.setUpFailure) << refusal.name;
      if (setUp != nullptr) {
        EXPECT_EQ(setUp->stage(), "") << refusal.name;
      }
      if (refusal.text.empty()) {
        EXPECT_EQ(text.rfind("the video: video: ", 0), 0u) << refusal.name << ": " << text;
      } else {
        EXPECT_EQ(text, refusal.text) << refusal.name;
      }
      // The registry must hold the very text that was thrown, so that whoever asks by identifier
      // learns the same reason.
      EXPECT_EQ(refusalOf(id), text) << refusal.name;
    }
  }
  // No refusal may leave a file behind, not even a partial one.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(RenderVideo, AFolderWithoutTheMp4IsAPlainErrorAndGlAndEncoderFailuresNameTheirStage) {
  fixtures::TempFolder folder;
  const std::string missing = renderId("missing folder");
  EXPECT_THROW(
      try {
        // The folder "no" is never made, so the file cannot be opened.
        host::makeVideoExport(missing, mp4Output(folder.file("no/out.mp4"), videoText()), kRate, fs::path(), false);
      } catch (const host::VideoSetupError&) {
        ADD_FAILURE() << "a stage failure";
      } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("cannot write the mp4 file ", 0), 0u) << failure.what();
        // Thrown again so that EXPECT_THROW sees the exception; without this the check would
        // report that nothing was thrown.
        throw;
      },
      std::runtime_error);
  EXPECT_EQ(refusalOf(missing).rfind("cannot write the mp4 file ", 0), 0u);

  const fs::path gl = folder.file("gl");
  fs::create_directory(gl);
  // Text files under the library names make the folder look complete, so the failure comes from
  // loading them and not from their absence.
  for (const char* library : {"libGLESv2.so.2", "libEGL.so.1"}) std::ofstream(gl / library) << "not a library";
  const std::string noGl = renderId("no gl");
  try {
    host::makeVideoExport(noGl, mp4Output(folder.file("gl.mp4"), videoText()), kRate, gl, false);
    ADD_FAILURE() << "no refusal";
  } catch (const host::VideoSetupError& failure) {
    EXPECT_EQ(failure.stage(), "gl");
    EXPECT_EQ(std::string(failure.what()).rfind("can't load ", 0), 0u) << failure.what();
    EXPECT_EQ(refusalOf(noGl), failure.what());
  }
  EXPECT_FALSE(fs::exists(folder.file("gl.mp4")));
  // The hidden partial file next to the target must be gone as well, not just the finished name.
  EXPECT_FALSE(fs::exists(folder.file(".gl.mp4.partial")));

  // With this setting no encoder opens, which brings the setup to the "encoder" stage failure.
  setenv("TSO_AE_VIDEO_ENCODERS", "x264", 1);
  const std::string noEncoder = renderId("no encoder");
  try {
    host::makeVideoExport(noEncoder, mp4Output(folder.file("enc.mp4"), videoText()), kRate, fs::path(), false);
    ADD_FAILURE() << "no refusal";
  } catch (const host::VideoSetupError& failure) {
    EXPECT_EQ(failure.stage(), "encoder");
    EXPECT_NE(std::string(failure.what()).find("no video encoder opens"), std::string::npos) << failure.what();
  }
  // The environment belongs to the whole process, and the later tests need an encoder that opens.
  unsetenv("TSO_AE_VIDEO_ENCODERS");
}

// Feeds the sink seconds of a tone in blocks, as the mix renderer does, then finishes it.
void render(video::VideoSink& sink, double seconds) {
  // 2400 frames at 48000 a second are 50 ms, so one second makes 20 blocks. Pushing goes by whole
  // blocks: 0.06 s, or 2880 frames, would still send two.
  const std::size_t blockFrames = 2400;
  std::vector<float> block(2 * blockFrames);
  const auto total = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t pushed = 0; pushed < total; pushed += blockFrames) {
    for (std::size_t i = 0; i < blockFrames; ++i) {
      // The phase counts from the start of the render and not of the block, so the tone runs on
      // without a jump. Both channels get the same sample.
      block[2 * i] = block[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * (pushed + i) / kRate));
    }
    // The beat is set before the block it belongs to. Two beats a second are 120 bpm, so the
    // second block starts at beat 0.1.
    sink.setBeatTime(static_cast<double>(pushed) / kRate * 2);
    sink.writeInterleaved(block.data(), blockFrames);
  }
  sink.finish();
}

TEST(RenderVideo, WithoutJavaScriptTheExportRunsAtOnceAndItsProgressStaysAfterIt) {
  fixtures::TempFolder folder;
  const std::string id = renderId("native");
  host::RenderVideo made = host::makeVideoExport(id, mp4Output(folder.file("mix.mp4"), videoText()), kRate,
                                                 fs::path(), false);
  EXPECT_FALSE(made.withJavaScript);
  bool native = false;
  // A native export has nothing to hand over: the result is null as for a refusal, and the native
  // flag tells the two apart.
  EXPECT_EQ(video::takeExport(id, 0, nullptr, &native), nullptr);
  EXPECT_TRUE(native);
  render(*made.sink, 1.0);
  EXPECT_TRUE(made.sink->ok()) << made.sink->error();
  // The video thread draws on its own, so the frame count is final only after the join.
  made.driver->joinVideoThread();
  const std::optional<video::ExportProgress> live = video::progressOf(id);
  ASSERT_TRUE(live.has_value());
  // One second at 30 fps.
  EXPECT_EQ(live->framesDrawn, 30);
  // With the sink and the driver gone, the progress read next can come only from what the registry
  // kept.
  made.sink.reset();
  made.driver.reset();
  const std::optional<video::ExportProgress> published = video::progressOf(id);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->framesDrawn, 30);
  // The 20 blocks of 2400 frames that render pushed.
  EXPECT_EQ(published->blocksDone, 20);
  const nlohmann::json probe = fixtures::ffprobe({"-show_streams", folder.file("mix.mp4").string()});
  // One video and one audio stream.
  EXPECT_EQ(probe.at("streams").size(), 2u);
}

TEST(RenderVideo, WithJavaScriptTheExportWaitsToBeAttached) {
  fixtures::TempFolder folder;
  // A background only JavaScript draws, and one the engine draws but without a GL folder.
  const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {{"animation", fs::path()},
                                                                              {"color", std::nullopt}};
  for (const auto& [background, angleDirectory] : cases) {
    const std::string id = renderId("attached");
    host::RenderVideo made =
        host::makeVideoExport(id, mp4Output(folder.file(background + ".mp4"), videoText(background)), kRate,
                              angleDirectory, true);
    EXPECT_TRUE(made.withJavaScript) << background;
    // The driver must not start by itself, because the drawing needs the JavaScript side that has
    // yet to attach.
    EXPECT_FALSE(made.driver->launched());
    // Taking the export gives the same driver that the caller holds, not a second one.
    EXPECT_EQ(video::takeExport(id, 0), made.driver) << background;
    // Nothing will attach in this test, so the waiting export is cancelled before the next case.
    made.driver->cancel();
  }
}

TEST(RenderVideo, TheNativeKindsInTheirOrder) {
  // Vectors compare element by element, so a kind that is added, dropped or moved fails here.
  EXPECT_EQ(video::nativeVideoKinds(), (std::vector<std::string>{"overlays", "butterchurnNative", "shadertoy", "lucid",
                                                                 "elements", "elementStyles", "lucidColor",
                                                                 "gradient"}));
}

}  // namespace
