/*
 * Posts render messages with a video output to a session and checks the renderResult event, the
 * files left in the folder and what the export registry reports for the render's id. VideoFixture
 * loads a project and gives the fake engine an export that feeds a tone to the sink it is handed,
 * so the video side gets its audio without a real mix. The GL folder passed to videoOptions
 * chooses the path: a usable one lets the engine draw by itself, a broken one fails the set-up,
 * and an empty one leaves the render waiting for a worker.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/host/tests/session_test_support.h"
#include "engine/video/export/registry/export_registry.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The folder the system's EGL library is loaded from: a GL folder the engine can draw with.
fs::path systemGlFolder() {
  // The library is opened just to ask the loader where it found it. The result is an empty path
  // when it is missing.
  void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {};
  // dlinfo copies the folder's path into this array, so it can still be read after dlclose.
  char origin[4096] = {};
  const bool found = dlinfo(library, RTLD_DI_ORIGIN, origin) == 0;
  dlclose(library);
  return found ? fs::path(origin) : fs::path();
}

// A temporary folder that lives as long as the object. The process id keeps parallel test runs
// apart and the counter keeps folders within one run apart. The tests declare it before their
// fixture, so the session is gone before the folder is removed.
class Folder {
 public:
  Folder() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("tso-session-video-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~Folder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path file(const std::string& name) const { return path_ / name; }
  // Subfolders are listed too, and the names are sorted because directory iteration has no set
  // order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path path_;
};

// One record of a colour over the mix; `records` false keeps the tracks and drops the records.
json video(bool records = true) {
  // An explicit array, so that without records the settings are sent as [] and not as null.
  json settings = json::array();
  if (records) settings.push_back({{"key", "a"}, {"linkMixRecordKey", "m0"}, {"background", "color"},
                                   {"color", "#204080"}});
  // nlohmann::json turns a brace list of key and value pairs into an object, so timeline and
  // tracks need one more pair of braces to become arrays of one object. The timeline names the
  // settings "a" even when the records are dropped, which leaves an entry with nothing to draw.
  return {{"width", 64},
          {"height", 36},
          {"fps", 30},
          {"codec", "h264"},
          {"settings", settings},
          {"timeline", {{{"startBeat", 0}, {"settingsKey", "a"}}}},
          {"tracks", {{{"mixRecordKey", "m0"}, {"startBeat", 0}, {"artist", "Ann"}, {"title", "Tide"}}}},
          {"global", {{"fadeInSeconds", 0}, {"fadeOutSeconds", 0}, {"durationSeconds", 0}}},
          {"assets", json::object()}};
}

SessionOptions videoOptions(const fs::path& glFolder, bool factory = true) {
  SessionOptions options;
  if (factory) options.videoExportFactory = videoExportFactory(glFolder, true);
  return options;
}

// A session with a loaded project whose export writes one second of a tone and finishes its sink, as
// the engine's mix renderer does.
struct VideoFixture : SessionFixture {
  explicit VideoFixture(SessionOptions options) : SessionFixture(std::move(options)) {
    engine->exporting = [](exporter::AudioSink* sink, exporter::ExportOptions& options) {
      // 4410 frames of two interleaved channels. Ten such blocks make the 44100 frames of the
      // report, one second at 44100 Hz.
      std::vector<float> block(2 * 4410, 0.25f);
      for (int i = 0; i < 10; ++i) {
        // Cancelling is noticed between blocks, so a write that blocks has to return or throw
        // before this is reached again.
        if (options.isCancelled && options.isCancelled()) throw exporter::ExportCancelled();
        sink->setBeatTime(i);
        sink->writeInterleaved(block.data(), 4410);
      }
      sink->finish();
      exporter::ExportReport report;
      report.sampleRate = 44100;
      report.writtenFrames = 44100;
      return report;
    };
    session->post(kHello);
    session->post(json{{"type", "loadProject"},
                       {"epoch", 1},
                       {"rev", 1},
                       {"records", {{"upserts", json::array()}, {"removes", json::array()}}}}
                      .dump());
    log.waitFor(2);
  }
  // Epoch 1 and rev 1 are those of the project the constructor loaded.
  void render(const std::string& id, const json& output) {
    session->post(
        json{{"type", "render"}, {"id", id}, {"mode", "export"}, {"epoch", 1}, {"rev", 1}, {"output", output}}.dump());
  }
  json result(const std::string& id) {
    const auto events =
        log.waitUntil([&](const json& event) { return event["type"] == "renderResult" && event["id"] == id; });
    // A wait that found nothing gives a null json, since back() on an empty list is undefined.
    return events.empty() ? json() : events.back();
  }
};

// The registry is asked by id alone, with no session named, so ids must not repeat between the
// cases and tests of one process.
std::string uniqueId(const std::string& name) {
  static int counter = 0;
  return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

TEST(SessionVideoRender, SetUpFailuresEndTheRenderWithTheirTextsCodesAndStages) {
  Folder folder;
  const fs::path badGl = folder.file("gl");
  fs::create_directory(badGl);
  // Both files exist but are no shared objects, so the failure comes from loading them and not
  // from finding them.
  for (const char* library : {"libGLESv2.so.2", "libEGL.so.1"}) std::ofstream(badGl / library) << "not a library";
  json nothing = video(false);
  nothing["tracks"] = json::array();
  struct Case {
    const char* name;
    bool factory;
    fs::path glFolder;
    json output;
    std::string error;  // a prefix when it ends with "..."
    std::optional<std::string> detail;
    // Whether the result carries the code "videoSetup". It is separate from the detail: tracks
    // without records give the code but no detail.
    bool setUp;
  };
  const fs::path out = folder.file("out.mp4");
  const fs::path gl = systemGlFolder();
  // The two cases without records differ in their tracks alone: with one track the result has the
  // videoSetup code, with none it has no code.
  const std::vector<Case> cases = {
      {"no factory", false, gl, {{"path", out}, {"format", "mp4"}, {"video", video()}},
       "video exports are not available in this engine", std::nullopt, false},
      {"unparsable", true, gl, {{"path", out}, {"format", "mp4"}, {"video", json::object()}},
       "the video: video.width: missing", std::nullopt, false},
      {"tracks without records", true, gl, {{"path", out}, {"format", "mp4"}, {"video", video(false)}},
       "no frame of the video would have a record to draw (1 timeline entries, 0 records, 1 tracks)", std::nullopt,
       true},
      {"neither tracks nor records", true, gl, {{"path", out}, {"format", "mp4"}, {"video", nothing}},
       "no frame of the video would have a record to draw (1 timeline entries, 0 records, 0 tracks)", std::nullopt,
       false},
      {"a folder that is not there", true, gl,
       {{"path", folder.file("missing/out.mp4")}, {"format", "mp4"}, {"video", video()}},
       "cannot write the mp4 file ...", std::nullopt, false},
      {"GL that does not load", true, badGl, {{"path", out}, {"format", "mp4"}, {"video", video()}}, "can't load ...",
       "gl", true},
  };
  for (const Case& test : cases) {
    VideoFixture fixture(videoOptions(test.glFolder, test.factory));
    const std::string id = uniqueId("setup");
    fixture.render(id, test.output);
    const json result = fixture.result(id);
    EXPECT_EQ(result["status"], "failed") << test.name;
    const std::string error = result.value("error", "");
    if (test.error.ends_with("...")) {
      // Drops the three dots and compares the start: "can't load ..." has 14 characters, so the
      // first 11 count. rfind from position 0 can match just there, which makes 0 mean a prefix
      // and npos a mismatch.
      EXPECT_EQ(error.rfind(test.error.substr(0, test.error.size() - 3), 0), 0u) << test.name << ": " << error;
    } else {
      EXPECT_EQ(error, test.error) << test.name;
    }
    EXPECT_EQ(result.contains("code"), test.setUp) << test.name << ": " << result.dump();
    if (test.setUp) {
      EXPECT_EQ(result["code"], "videoSetup") << test.name;
    }
    // An absent detail is compared as nullopt, so a detail that turns up unexpectedly fails the
    // case as well.
    EXPECT_EQ(result.contains("detail") ? std::optional<std::string>(result["detail"]) : std::nullopt, test.detail)
        << test.name;
    EXPECT_FALSE(result.contains("output")) << test.name;
    if (test.factory) {
      // attachVideoExport for the render learns why.
      std::string refusal;
      EXPECT_EQ(video::takeExport(id, 0, &refusal), nullptr);
      EXPECT_EQ(refusal, error) << test.name;
    }
    // The failure came before the engine was asked to export.
    EXPECT_EQ(fixture.engine->exports, 0) << test.name;
    // "gl" is the folder made above. Anything else would be a leftover output, or the missing
    // folder created on the way.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"gl"}) << test.name;
  }
}

TEST(SessionVideoRender, AMissingEncoderIsASetUpFailureOfTheEncoderStage) {
  Folder folder;
  VideoFixture fixture(videoOptions(systemGlFolder()));
  // Stays set until the result has arrived, because the encoder is chosen while the render is
  // handled. It is unset before the checks so that later tests in this process don't inherit it.
  setenv("TSO_AE_VIDEO_ENCODERS", "x264", 1);
  fixture.render("enc", {{"path", folder.file("enc.mp4")}, {"format", "mp4"}, {"video", video()}});
  const json result = fixture.result("enc");
  unsetenv("TSO_AE_VIDEO_ENCODERS");
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["code"], "videoSetup");
  EXPECT_EQ(result["detail"], "encoder");
  EXPECT_NE(result.value("error", "").find("no video encoder opens"), std::string::npos) << result.dump();
  EXPECT_TRUE(folder.names().empty());
}

TEST(SessionVideoRender, TheEngineDrawsAVideoWithAGlFolderAndWritesTheMp4) {
  Folder folder;
  VideoFixture fixture(videoOptions(systemGlFolder()));
  const std::string id = uniqueId("native");
  fixture.render(id, {{"path", folder.file("mix.mp4")}, {"format", "mp4"}, {"video", video()}});
  const json result = fixture.result(id);
  ASSERT_EQ(result["status"], "done") << result.dump();
  EXPECT_EQ(result["output"]["path"], folder.file("mix.mp4").string());
  EXPECT_EQ(result["output"]["bytes"], fs::file_size(folder.file("mix.mp4")));
  // The finished file stands alone, with no partial file beside it.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"mix.mp4"});
  bool native = false;
  // A null export with native set tells a render the engine draws itself from an id that has
  // nothing to take: no worker is needed for it.
  EXPECT_EQ(video::takeExport(id, 0, nullptr, &native), nullptr);
  EXPECT_TRUE(native);
  const std::optional<video::ExportProgress> progress = video::progressOf(id);
  ASSERT_TRUE(progress.has_value());
  // One second of audio at the 30 fps of video() makes 30 frames.
  EXPECT_EQ(progress->framesDrawn, 30);
}

// Without a GL folder the application's worker must attach: until it does, the render waits on its video.
TEST(SessionVideoRender, ACancelOrAStopReachesARenderWaitingForItsWorker) {
  for (const bool byStop : {false, true}) {
    Folder folder;
    // The empty path stands for no GL folder.
    VideoFixture fixture(videoOptions({}));
    const std::string id = uniqueId("waiting");
    fixture.render(id, {{"path", folder.file("mix.mp4")}, {"format", "mp4"}, {"video", video()}});
    // The export takes its queue's worth of blocks and then waits for the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (byStop) {
      fixture.session->stop({});
      // Checked without waiting, so stop must not return before the waiting export has ended and
      // the engine is gone.
      EXPECT_TRUE(fixture.engine->destroyed);
    } else {
      fixture.session->post(json{{"type", "cancel"}, {"id", id}}.dump());
      // The whole event is compared, so a cancelled render must carry no error, code or output.
      EXPECT_EQ(fixture.result(id), json({{"type", "renderResult"}, {"id", id}, {"status", "cancelled"}}));
    }
    // Withdrawn: nothing is left for attachVideoExport to take, and no partial file.
    EXPECT_EQ(video::takeExport(id, 0), nullptr) << byStop;
    EXPECT_TRUE(folder.names().empty()) << byStop;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
