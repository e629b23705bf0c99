// The JobStart configuration text: what the program finds in it, and the add-on's escaped values
// coming back intact.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/job_config.h"
#include "analysis/ipc/views_block_name.h"

namespace ipc = tessaro::inference::ipc;

TEST(AnalysisJobConfig, KeysAreFoundAsTheProgramReadsThem) {
  const struct {
    std::string text;
    std::string key;
    std::string value;
  } cases[] = {
      {R"({"audioPath": "/a/b.flac"})", "audioPath", "/a/b.flac"},
      {R"({"audioPath":"C:\\Music\\x.mp3"})", "audioPath", "C:\\Music\\x.mp3"},
      {R"({"audioPath":"/q\"uote\".wav"})", "audioPath", "/q\"uote\".wav"},
      {R"({"audioPath":"/line\nbreak\u00e9\ud83c\udfb5"})", "audioPath", "/line\nbreak\xc3\xa9\xf0\x9f\x8e\xb5"},
      {R"({"audioPath":"/lone\ud800 and \x"})", "audioPath", "/lone\\ud800 and \\x"},
      {R"({"audioShm":"tso-a-1-2","audioShmSize":40,"jobs":[]})", "audioShmSize", "jobs"},
      {R"({"audioShmSize":"40"})", "audioShm", ""},
      {R"({"audioPath":"/unterminated)", "audioPath", ""},
      {R"({"note":"audioPath","audioPath":"/real"})", "audioPath", "/real"},
      {R"({"audioPath":"/x \"audioShm\": \"evil\""})", "audioShm", ""},
      {"/bare/path.wav", "audioPath", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc::extractJsonString(c.text, c.key), c.value) << c.text;
}

TEST(AnalysisJobConfig, JobsAndModulesLists) {
  using Jobs = std::vector<std::pair<std::string, std::string>>;
  const auto read = [](const std::string& text) {
    Jobs jobs;
    for (const ipc::JobEntry& entry : ipc::extractJsonJobs(text)) jobs.emplace_back(entry.module, entry.device);
    return jobs;
  };
  EXPECT_EQ(read(R"({"jobs":[{"module":"key","device":"onnx-cuda"},{"module":"beatgrid"}]})"),
            (Jobs{{"key", "onnx-cuda"}, {"beatgrid", ""}}));
  EXPECT_EQ(read(R"({"jobs":[{"module":"a}b"},{"device":"x"},{"module":"c"}],"more":{"module":"d"}})"),
            (Jobs{{"a}b", ""}, {"c", ""}}));
  EXPECT_EQ(read(R"({"modules":["fingerprint","audioview"],"x":["y"]})"), (Jobs{{"fingerprint", ""}, {"audioview", ""}}));
  EXPECT_EQ(read(R"({"jobs":[{"module":"key"}],"modules":["tags"]})"), (Jobs{{"key", ""}}));
  EXPECT_EQ(read(R"({"audioPath":"/x"})"), Jobs{});
  // A module text that holds a quoted key is a value, not a key.
  EXPECT_EQ(read(R"({"jobs":[{"module":"\"device","device":"onnx-cpu"}]})"), (Jobs{{"\"device", "onnx-cpu"}}));
}

TEST(AnalysisJobConfig, WrittenValuesReadBack) {
  for (const std::string& path : {std::string("/plain.flac"), std::string("/a \"quoted\" \\ name\t\x01.wav"),
                                 std::string("/\xc3\xa9t\xc3\xa9/\"jobs\":[{\"module\":\"x\"}]")}) {
    const std::string config = ipc::writeJobConfig(path, "", 0, {{"fingerprint", ""}, {"key", "onnx-cpu"}});
    EXPECT_EQ(ipc::extractJsonString(config, "audioPath"), path);
    EXPECT_EQ(ipc::extractJsonString(config, "audioShm"), "");
    const auto jobs = ipc::extractJsonJobs(config);
    ASSERT_EQ(jobs.size(), 2u) << config;
    EXPECT_EQ(jobs[1].device, "onnx-cpu");
  }
  const std::string block = ipc::writeJobConfig("", "tso-a-0000abcd-7", 4128, {});
  EXPECT_EQ(block, R"({"audioShm":"tso-a-0000abcd-7","audioShmSize":"4128"})");
  EXPECT_EQ(ipc::audioBlockName(0x1c2f, 0xabcd, 0x7f), "tso-a-1c2f-0000abcd-7f");
}

TEST(AnalysisJobConfig, BlockSizesAndHeaders) {
  EXPECT_EQ(ipc::parseBlockSize(""), 0u);
  EXPECT_EQ(ipc::parseBlockSize("  +48xyz"), 48u);
  EXPECT_THROW(ipc::parseBlockSize("x48"), std::invalid_argument);
  EXPECT_THROW(ipc::parseBlockSize("4294967296"), std::out_of_range);
  EXPECT_THROW(ipc::parseBlockSize("-1"), std::out_of_range);

  const struct {
    ipc::AudioBlockHeader header;
    std::uint64_t size;
    bool accepted;
  } cases[] = {
      {{1, 2, 44100, 2}, 48, true},
      {{1, 2, 44100, 2}, 47, false},
      {{1, 0, 44100, 1}, 32, true},
      {{1, 0x80000000u, 44100, 1}, 1ull << 40, false},
      {{1, 0x7fffffffu, 44100, 0x7fffffffu}, 1ull << 40, false},  // counted in 64 bits
      {{1, 2, 0, 2}, 48, false},
      {{1, 2, 44100, 0}, 48, false},
      {{2, 2, 44100, 2}, 48, false},
  };
  for (const auto& c : cases) {
    bool accepted = true;
    try {
      ipc::checkAudioBlockHeader(c.header, c.size);
    } catch (const std::runtime_error&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.header.frames << " x " << c.header.channels << " in " << c.size;
  }
}

TEST(AnalysisJobConfig, ABlockIsReadOnlyOnceItIsReady) {
  const std::vector<float> samples = {0.25f, -0.25f, 0.5f, -0.5f, 1.0f, -1.0f};
  const std::string name = "tso-a-ready-" + std::to_string(::getpid());
  ipc::SharedMemory block = ipc::writeAudioBlock(name, samples.data(), 3, 2, 48000);
  const ipc::BlockAudio audio = ipc::readAudioBlock(name, std::to_string(block.size()));
  EXPECT_EQ(std::vector<float>(audio.samples(), audio.samples() + 6), samples);
  EXPECT_EQ(audio.frames, 3);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.sampleRate, 48000);
  block.data()[ipc::kAudioBlockReadyOffset] = 0;
  try {
    ipc::readAudioBlock(name, std::to_string(block.size()), std::chrono::milliseconds(20));
    ADD_FAILURE() << "read a block that is not ready";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "shared memory audio not ready");
  }
}

TEST(AnalysisJobConfig, BlocksOfEndedCreatorsAreRemovedAndLookAlikesKept) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto dead = static_cast<std::uint32_t>(ended);
  const auto own = static_cast<std::uint32_t>(::getpid());
  char lookAlike[64];
  std::snprintf(lookAlike, sizeof lookAlike, "tso-a-%x-1-2", static_cast<unsigned>(dead));  // a token not of 8 digits
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {ipc::audioBlockName(dead, 0xabcd, 7), true},
      {ipc::viewsBlockName(dead, 3), true},
      {ipc::audioBlockName(own, 0xabcd, 7), false},
      {ipc::viewsBlockName(own, 3), false},
      {lookAlike, false},
      {"tso-a-bad-" + std::to_string(ended) + "-0", false},
      {ipc::viewsBlockName(dead, 3) + "x", false},
  };
  // Left as a killed creator leaves them: the names exist, nobody will unlink them.
  for (const auto& c : cases) {
    const int fd = ::shm_open(("/" + c.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << c.name;
    ::close(fd);
  }
  // Counts would include what other processes left; the names tell.
  ipc::removeAbandonedAudioBlocks();
  ipc::removeAbandonedViewsBlocks();
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists("/dev/shm/" + c.name), !c.removed) << c.name;
    ::shm_unlink(("/" + c.name).c_str());
  }
}
