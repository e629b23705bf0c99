/*
 * Runs the tags module on real files and compares its JSON text, then tests the escaping helper
 * and the ffmpeg log hook by themselves. The file tests share a fixture that gives each test a
 * temporary folder and has ffmpeg write a short tone into it, so they need ffmpeg on the PATH, and
 * the FLAC test also needs Python with mutagen. JSON is matched as plain text, so key order and
 * spacing are part of what is tested. Most checks print the whole JSON when they fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "analysis/import/ffmpeg_log_hook.h"
#include "analysis/import/tags_module.h"
#include "analysis/worker/module_factory.h"

namespace tessaro::inference::import {
namespace {

// The process id in the folder name keeps test processes that run at the same time apart. Tests
// within one process reuse the name one after another, which works because TearDown removes the
// folder with all it holds.
class TagsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tso-tags-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // ffmpeg writes a 0.5 s tone with the given extra arguments.
  std::string ffmpegFile(const std::string& name, const std::string& arguments) const {
    const std::string out = path(name);
    const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.5 " + arguments + " '" + out + "'";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }

  std::filesystem::path folder_;
};

// Creates the module by name through the factory, so the registration of "tags" is covered as
// well. The module must report that it needs no decoded audio, since it is given only a path.
std::string run(const std::string& file) {
  auto module = worker::createModule("tags");
  EXPECT_FALSE(module->needsAudio());
  return module->analyzeFile(file, [](int) {});
}

TEST_F(TagsFiles, Id3TagsFromFfmpeg) {
  // The comment value passes through C++ and then the shell: inside the shell's double quotes it
  // holds a real line break and two real quote characters, which the JSON must escape again.
  const std::string file = ffmpegFile("tagged.mp3",
      "-id3v2_version 4 -metadata title=Night -metadata artist=Someone -metadata TBPM=128 -metadata TKEY=Am "
      "-metadata publisher=Records -metadata TSRC=GBAAA2100001 -metadata date=2021-03-04 "
      "-metadata comment=\"two\nlines \\\"quoted\\\"\"");
  const std::string json = run(file);
  // rfind with position 0 can match only at the start, so this is a starts-with test. No album was
  // given, yet its key must be there with an empty value.
  EXPECT_EQ(json.rfind("{\"title\": \"Night\", \"artist\": \"Someone\", \"album\": \"\", ", 0), 0u) << json;
  EXPECT_NE(json.find("\"tagBpm\": \"128\", \"tagKey\": \"Am\", \"codec\": \"mp3"), std::string::npos) << json;
  EXPECT_NE(json.find("\"date\": \"2021-03-04\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"label\": \"Records\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"isrc\": \"GBAAA2100001\""), std::string::npos) << json;
  // Only a full date was written, so the year has to be cut from it. The text stops after 0.5, so
  // a slightly longer duration such as 0.52 passes too.
  EXPECT_NE(json.find("\"year\": \"2021\", \"duration\": 0.5"), std::string::npos) << json;
  EXPECT_NE(json.find("two\\nlines \\\"quoted\\\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"sampleRate\": 44100, \"channels\": 1, \"bitRate\": "), std::string::npos) << json;
  EXPECT_EQ(json.find("coverArt"), std::string::npos);
  EXPECT_EQ(json.back(), '}');
}

TEST_F(TagsFiles, VorbisCommentsFromMutagenAndACover) {
  const std::string file = ffmpegFile("tagged.flac", "-metadata title=FromFfmpeg");
  const std::string script =
      "import sys\nfrom mutagen.flac import FLAC, Picture\nf = FLAC(sys.argv[1])\n"
      "f['bpm'] = '124'; f['INITIALKEY'] = '8A'; f['LABEL'] = 'Label One'\n"
      "f['ISRC'] = 'USRC17607839'; f['DATE'] = '2019-11-02'; f['TRACKNUMBER'] = '7'\n"
      "p = Picture(); p.type = 3; p.mime = 'image/png'\n"
      "p.data = bytes.fromhex('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a6e5d7f30000000049454e44ae426082')\n"
      "f.add_picture(p); f.save()\n";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python reads it.
  std::ofstream(path("tag.py")) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + path("tag.py") + " " + file).c_str()), 0);
  const std::string json = run(file);
  EXPECT_NE(json.find("\"title\": \"FromFfmpeg\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"tagBpm\": \"124\""), std::string::npos) << json;
  // One long literal checks the order of these fields and that nothing stands between them. The
  // year 2019 comes from the DATE comment 2019-11-02.
  EXPECT_NE(json.find("\"tagKey\": \"8A\", \"codec\": \"flac\", \"label\": \"Label One\", \"isrc\": \"USRC17607839\", "
                      "\"track\": \"7\", \"year\": \"2019\", "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"date\": \"2019-11-02\""), std::string::npos) << json;
  EXPECT_NE(json.find(", \"coverArt\": {\"mime\": \"image/png\", \"base64\": \"iVBORw0KGgo"), std::string::npos) << json;
}

TEST_F(TagsFiles, ErrorResults) {
  auto module = worker::createModule("tags");
  // The callback fails the test when called: an empty path must return before any progress is
  // reported.
  EXPECT_EQ(module->analyzeFile("", [](int) { ADD_FAILURE(); }), "{\"error\": \"tags: no file path (in-memory/streaming source)\"}");
  const std::string missing = path("a\\b missing.mp3");
  const std::string json = module->analyzeFile(missing, [](int) {});
  EXPECT_EQ(json, "{\"error\": \"tags: failed to open (No such file or directory): " + escapeJson(missing) + "\"}");
  // The expected text above is built with escapeJson itself, so this checks separately that the
  // single backslash of the name was doubled.
  EXPECT_NE(json.find("a\\\\b"), std::string::npos);
  // A playlist in an audio file's name is not followed.
  std::ofstream(path("list.mp3")) << "ffconcat version 1.0\nfile '/etc/passwd'\n";
  EXPECT_EQ(module->analyzeFile(path("list.mp3"), [](int) {}).rfind("{\"error\": \"tags: failed to open (", 0), 0u);
}

// Special files where an audio file is expected give an error, promptly: a FIFO nobody writes to
// must not hold the lane.
TEST_F(TagsFiles, SpecialFilesAreRefused) {
  std::filesystem::create_directory(path("folder.mp3"));
  EXPECT_EQ(run(path("folder.mp3")).rfind("{\"error\": \"tags: failed to open (", 0), 0u);
  ASSERT_EQ(::mkfifo(path("pipe.mp3").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer opens it, so the call runs on its
  // own thread where it can be timed. The future of std::async waits for that thread when
  // destroyed, so a blocked call would also keep the test from ending.
  auto result = std::async(std::launch::async, [&] { return run(path("pipe.mp3")); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets a blocked open return, so that the test ends.
    const int writer = ::open(path("pipe.mp3").c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the FIFO blocked the tags module";
  }
  EXPECT_EQ(result.get().rfind("{\"error\": \"tags: failed to open (", 0), 0u);
}

TEST(TagsJson, Escaping) {
  EXPECT_EQ(escapeJson(std::string("a\tb\nc\rd\"e\\f\x01g\x7f\xc3\xa9", 16)), "a\\tb\\nc\\rd\\\"e\\\\f\\u0001g\x7f\xc3\xa9");
}

TEST(FfmpegLogHook, OnlyTheScopedThreadsLinesGoToTheLogger) {
  testing::internal::CaptureStderr();
  {
    const FfmpegLogScope scope = installFfmpegLogHook();
    av_log(nullptr, AV_LOG_ERROR, "inside scope %d\n", 7);
    // Joined inside the block, so this line is logged while the scope is still alive and only the
    // thread differs.
    std::thread([] { av_log(nullptr, AV_LOG_ERROR, "other thread\n"); }).join();
  }
  av_log(nullptr, AV_LOG_ERROR, "after scope\n");
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("ffmpeg: inside scope 7\n"), std::string::npos) << text;
  // The message brings its own line break, and the hook must not add a second one.
  EXPECT_EQ(text.find("ffmpeg: inside scope 7\n\n"), std::string::npos) << text;
  // Both lines must still reach standard error, only without the "ffmpeg: " prefix that marks
  // lines taken by the hook.
  for (const char* line : {"other thread", "after scope"}) {
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string("ffmpeg: ") + line), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessaro::inference::import
