// Memory that runs out while the sink is made, injected at link time: the sink's reference to the
// encoder candidate list goes through the wrapper below (-Wl,--wrap), which throws std::bad_alloc
// when armed, as building the list would on an allocation that fails; otherwise the list is the
// real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/video/export/mp4/mp4_sink.h"
#include "engine/video/export/mp4/video_encoder_choice.h"

namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;
namespace fs = std::filesystem;

namespace {

bool allocationFails = false;

}  // namespace

extern "C" {
std::vector<video::EncoderCandidate> realEncoderCandidates(const video::EncoderSettings& settings,
                                                           const char* filter) asm(
    "__real__ZN7tessaro12audio_engine5video17encoderCandidatesERKNS1_15EncoderSettingsEPKc");
std::vector<video::EncoderCandidate> wrapEncoderCandidates(const video::EncoderSettings& settings,
                                                           const char* filter) asm(
    "__wrap__ZN7tessaro12audio_engine5video17encoderCandidatesERKNS1_15EncoderSettingsEPKc");

std::vector<video::EncoderCandidate> wrapEncoderCandidates(const video::EncoderSettings& settings,
                                                           const char* filter) {
  if (allocationFails) throw std::bad_alloc();
  return realEncoderCandidates(settings, filter);
}
}

namespace {

video::Mp4SinkSettings settingsFor(const fs::path& output) {
  video::Mp4SinkSettings settings;
  settings.output = output;
  settings.encoder.width = 320;
  settings.encoder.height = 180;
  settings.encoder.fps = 30;
  settings.sampleRate = 48000;
  return settings;
}

// Running out of memory is one more reason the file cannot be written: the caller gets null and
// the text, never the exception, and no temporary file is left.
TEST(Mp4SinkOutOfMemory, ASinkWhoseMakingRunsOutOfMemoryIsNullWithTheText) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("memory.mp4");
  allocationFails = true;
  std::string error;
  bool noEncoder = true;
  std::unique_ptr<video::FrameSink> sink;
  EXPECT_NO_THROW(sink = video::makeMp4Sink(settingsFor(output), error, &noEncoder));
  allocationFails = false;
  EXPECT_EQ(sink, nullptr);
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": std::bad_alloc");
  EXPECT_FALSE(noEncoder);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.file(".memory.mp4.partial")));

  // With memory to spare the same settings make a sink.
  error.clear();
  sink = video::makeMp4Sink(settingsFor(output), error, &noEncoder);
  EXPECT_NE(sink, nullptr) << error;
  EXPECT_EQ(error, "");
}

}  // namespace
