// The analysis program itself, started as a child process and driven by a test host over the same
// channel code the add-on uses: message answers, exits, audio blocks and file jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/channel.h"
#include "analysis/ipc/job_config.h"
#include "analysis/ipc/messages.h"
#include "analysis/tests/channel_test_support.h"
#include "platform/os/processes/child_process.h"
#include "platform/os/channels/named_channel.h"

namespace ipc = tessaro::inference::ipc;
namespace os = tessaro::platform::os;
using tessaro::inference::testing::RecordingDelegate;
using tessaro::inference::testing::uniqueName;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty text, so a search in it fails as an expectation and
// not as an exception.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) text += {kHex[byte >> 4], kHex[byte & 15]};
  return text;
}

// One running program and the host's end of its channel.
class WorkerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log, error output, sound files and the program's home all lie in this one folder, so
    // removing it clears up after the test.
    folder_ = std::filesystem::temp_directory_path() / uniqueName("tso-worker-program");
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    // The channel is closed before the child is dealt with. A wait of zero only asks whether the
    // child has ended; if not, it is killed, and the next wait collects it. The folder goes last
    // because the program writes its log there.
    if (channel_) channel_->close();
    if (child_.valid() && !child_.wait(std::chrono::milliseconds(0))) child_.kill();
    if (child_.valid()) child_.wait();
    std::filesystem::remove_all(folder_);
  }

  void start(std::vector<std::string> extra = {}, bool connect = true) {
    const std::string pipe = uniqueName("tso-worker-test");
    // The host listens before the child is started, so the pipe is there when the program tries to
    // connect.
    server_ = os::NamedChannelServer::listen(pipe);
    // O_CLOEXEC keeps this descriptor itself from being inherited; the child receives it as its
    // descriptor 2 through the options below.
    const int stderrFile = ::open((folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(stderrFile, 0);
    os::ChildProcessOptions options;
    // TSO_OUT_DIR must be set, because a std::string may not be built from a null pointer.
    options.executable = std::string(std::getenv("TSO_OUT_DIR")) + "/Tessaro Analyzer";
    // The models folder is named but not created, and the beat grid job further down relies on
    // that to fail with "model not found".
    options.arguments = {"--session=test", "--pipe=" + pipe, "--models=" + (folder_ / "models").string()};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.descriptors = {{stderrFile, 2}};
    std::vector<std::string> environment = {"TSO_LOG_FILE=" + (folder_ / "worker.log").string(), "TSO_SENTRY_DSN=",
                                            "HOME=" + folder_.string()};
    // These are passed on only if the test itself has them, so an unset variable stays unset for
    // the child instead of becoming empty.
    for (const char* name : {"PATH", "XDG_RUNTIME_DIR", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    options.environment = environment;
    child_ = os::ChildProcess::spawn(options);
    ::close(stderrFile);
    // Without connecting, the caller accepts the pipe itself and can write raw bytes to it.
    if (!connect) return;
    auto accepted = server_.accept(std::chrono::seconds(10));
    ASSERT_TRUE(accepted.has_value());
    // Shows that the peer is the child just started and not another process that found the pipe.
    EXPECT_EQ(accepted->peerProcessId(), child_.pid());
    channel_ = std::make_unique<ipc::Channel>(std::move(*accepted), host_);
    channel_->start();
  }

  // A fatal assertion needs a function that returns nothing. It leaves this helper only, and the
  // calling test goes on.
  void send(const Bytes& payload) { ASSERT_TRUE(channel_->send(payload)); }

  // Waits until a JobComplete for the job arrived and returns every message received so far.
  std::vector<Bytes> untilComplete(std::uint32_t jobId) {
    // Each round asks for one message more than the last and looks only at the newest. This works
    // because the tests run one job at a time, so nothing follows the JobComplete.
    for (std::size_t count = 1; count < 200; ++count) {
      const std::vector<Bytes> messages = host_.waitForMessages(count, std::chrono::seconds(20));
      // Fewer messages than asked for means that the 20 seconds ran out.
      if (messages.size() < count) break;
      const Bytes& last = messages.back();
      if (last[0] == 10 && ipc::readJobComplete(last) == jobId) return messages;
    }
    ADD_FAILURE() << "no JobComplete for job " << jobId;
    return host_.messages();
  }

  int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // A program still running after the time-out gives -1, so a hang shows up as a wrong exit code
    // and does not block the test.
    const auto status = child_.wait(timeout);
    return status ? status->code : -1;
  }

  std::string log() { return readFile(folder_ / "worker.log"); }

  // A WAV file with the plain 44-byte header, made by the ffmpeg program.
  std::string makeWav(const std::string& name, double seconds = 0.5) {
    const std::string path = (folder_ / name).string();
    // Single quotes keep spaces, double quotes and backslashes in the name from the shell. A name
    // with a single quote in it would end the quoting, so callers must not use one.
    const std::string quoted = "'" + std::filesystem::path(path).string() + "'";
    // The last two options keep encoder and metadata chunks out of the file. With them the header
    // would grow past 44 bytes, and the file's hash would no longer match the module's.
    const std::string command = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=330:sample_rate=44100:duration=" +
                                std::to_string(seconds) + "' -ac 2 -c:a pcm_s16le -bitexact -map_metadata -1 " + quoted;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  std::filesystem::path folder_;
  os::NamedChannelServer server_;
  os::ChildProcess child_;
  RecordingDelegate host_;
  // Declared after host_ and so destroyed before it, because the channel reports to host_ while it
  // lives.
  std::unique_ptr<ipc::Channel> channel_;
};

// Type 8 selects module results and type 9 module errors; both share one layout and one reader.
std::vector<ipc::ModuleText> textsOf(const std::vector<Bytes>& messages, std::uint8_t type) {
  std::vector<ipc::ModuleText> texts;
  for (const Bytes& message : messages) {
    if (message[0] == type) texts.push_back(*ipc::readModuleText(message));
  }
  return texts;
}

TEST_F(WorkerProgram, AnswersPingsAndModuleChecksAndExitsZeroOnShutdown) {
  start();
  send(ipc::encodePing(7));
  // A ping without its value is still answered, with value 0, as the second message below shows.
  send({1});
  send(ipc::encodeInitModule("fingerprint", "x"));
  send(ipc::encodeInitModule("lyrics", ""));
  send({3, 200, 0, 0, 0, 'a'});  // a name length past the payload
  // Type 2 is a pong, which only the host expects. None of the three gets an answer; they leave a
  // line in the log, and the program goes on.
  for (const Bytes& unknown : {Bytes{2}, Bytes{12, 1}, Bytes{200}}) send(unknown);
  // Eight messages went out, but only the two pings and three module checks are answered, in the
  // order they were sent.
  const auto messages = host_.waitForMessages(5);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], (Bytes{2, 7, 0, 0, 0}));
  EXPECT_EQ(messages[1], (Bytes{2, 0, 0, 0, 0}));
  EXPECT_EQ(messages[2], ipc::encodeInitModuleResult(true, "fingerprint", ""));
  EXPECT_EQ(messages[3], ipc::encodeInitModuleResult(false, "lyrics", "Module not found: lyrics"));
  EXPECT_EQ(messages[4], ipc::encodeInitModuleResult(false, "", "Module not found: "));
  send(ipc::encodeShutdown());
  // The log is read after the exit, so lines written during shutdown are in it too.
  EXPECT_EQ(exitCode(), 0);
  const std::string lines = log();
  for (const char* line : {"Unknown message type: 2", "Unknown message type: 12", "Unknown message type: 200",
                           "Shutdown requested", "Lane fingerprint started with 1 instance(s)"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  }
}

TEST_F(WorkerProgram, EndsWithItsExitCodeWhenTheHostFallsSilent) {
  start({"--watchdog-timeout=300"});
  send(ipc::encodePing(1));
  // The answer proves that the program was up and connected, so the exit below comes from the
  // silence and not from a failed start.
  EXPECT_EQ(host_.waitForMessages(1).size(), 1u);
  EXPECT_EQ(exitCode(std::chrono::seconds(5)), 2);
  EXPECT_NE(log().find("Watchdog timeout — exiting"), std::string::npos);
}

TEST_F(WorkerProgram, AFrameOverTheLimitEndsTheChannelWithExitOne) {
  start({}, false);
  auto accepted = server_.accept(std::chrono::seconds(10));
  ASSERT_TRUE(accepted.has_value());
  // Written below the channel, whose own frames never lie about their size.
  const std::uint8_t frame[] = {1, 0, 0, 0x10, 1, 2, 3};
  // The first four bytes are the length, lowest byte first: 0x10000001, although only three bytes
  // follow. The accepted end stays open until the test ends, so the exit is due to the frame and
  // not to a lost connection.
  accepted->send(std::as_bytes(std::span(frame)));
  EXPECT_EQ(exitCode(), 1);
  // The channel reports the bad frame on the error output, while the program's own line goes to
  // its log file.
  EXPECT_NE(readFile(folder_ / "stderr").find("[ipc] bad frame"), std::string::npos) << readFile(folder_ / "stderr");
  EXPECT_NE(log().find("Channel error — shutting down"), std::string::npos);
}

TEST_F(WorkerProgram, StartFailuresHaveTheirExitCodes) {
  os::ChildProcessOptions options;
  options.executable = std::string(std::getenv("TSO_OUT_DIR")) + "/Tessaro Analyzer";
  options.environment = std::vector<std::string>{"TSO_LOG_FILE=" + (folder_ / "other.log").string(), "TSO_SENTRY_DSN="};
  for (const auto& arguments : {std::vector<std::string>{"--pipe=x", "--session"},
                                std::vector<std::string>{"--session=s", "--pipe=x", "--watchdog-timeout=soon"},
                                std::vector<std::string>{"--session=s", "--pipe=tso-no-such-pipe-anywhere"},
                                // An option is no value: the session and the pipe are read, and the
                                // start gets as far as the missing host.
                                std::vector<std::string>{"--user-id", "--session=s", "--pipe=tso-no-such-pipe-anywhere"}}) {
    options.arguments = arguments;
    os::ChildProcess child = os::ChildProcess::spawn(options);
    // Options that cannot be read end with 1, and a host that cannot be reached ends with 5. The
    // last argument tells the two kinds of case apart.
    const int expected = arguments.back() == "--pipe=tso-no-such-pipe-anywhere" ? 5 : 1;
    EXPECT_EQ(child.wait().code, expected) << arguments.back();
  }
  // Both cases with the absent pipe get far enough to write this line.
  EXPECT_NE(readFile(folder_ / "other.log").find("tso-analyze cannot reach the host: "), std::string::npos);
}

TEST_F(WorkerProgram, FingerprintsAFileAsItsWavBytesWhateverItsPath) {
  start();
  // The second name has a quote, a backslash and a space, so the path must survive the escaping in
  // writeJobConfig and the program's reading of it.
  for (const char* name : {"plain.wav", "quote\"and\\back slash.wav"}) {
    const std::string path = makeWav(name);
    const std::uint32_t jobId = name[0] == 'p' ? 1 : 2;
    send(ipc::encodeJobStart(jobId, ipc::writeJobConfig(path, "", 0, {{"fingerprint", ""}})));
    const auto messages = untilComplete(jobId);
    const auto results = textsOf(messages, 8);
    ASSERT_EQ(results.size(), 1u) << name << " " << ::testing::PrintToString(textsOf(messages, 9).size());
    EXPECT_EQ(results[0].module, "fingerprint");
    // Half a second is 22050 frames, so 44 + 22050 * 4 = 88244 bytes. The hash equals that of the
    // file on disk because the 16-bit samples come back unchanged and the header is rebuilt byte
    // for byte.
    EXPECT_EQ(results[0].text.rfind("{\"sha256\": \"" + sha256Hex(readFile(path)) + "\", \"wavBytes\": 88244", 0), 0u)
        << results[0].text;
    std::vector<std::pair<std::string, int>> progress;
    for (const Bytes& message : messages) {
      if (message[0] == 7 && ipc::readProgress(message)->jobId == jobId) {
        progress.emplace_back(ipc::readProgress(message)->name, ipc::readProgress(message)->percent);
      }
    }
    ASSERT_FALSE(progress.empty());
    // The last progress report belongs to the job as a whole, under the name "job", and not to a
    // module.
    EXPECT_EQ(progress.back(), (std::pair<std::string, int>{"job", 100}));
    EXPECT_NE(std::find(progress.begin(), progress.end(), std::pair<std::string, int>{"fingerprint", 0}), progress.end());
    // Without this the next round would also see the first job's messages and count two results.
    host_.clear();
  }
}

TEST_F(WorkerProgram, AudioBlocksAreReadOnceAndCheckedAgainstTheirSize) {
  start();
  const std::vector<float> samples = {0.5f, -0.5f, 0.25f, -0.25f};
  const std::string good = uniqueName("tso-a-test");
  // Four samples make two stereo frames. The block has to stay in scope until the job is complete,
  // because its name goes when its creator closes it.
  ipc::SharedMemory block = ipc::writeAudioBlock(good, samples.data(), 2, 2, 44100);
  send(ipc::encodeJobStart(1, ipc::writeJobConfig("", good, block.size(), {{"fingerprint", ""}, {"lyrics", ""}})));
  auto messages = untilComplete(1);
  ASSERT_EQ(textsOf(messages, 8).size(), 1u);
  // 44 header bytes and two frames of 4 bytes give 52. The unknown module in the same job gets its
  // own error and does not stop this one.
  EXPECT_NE(textsOf(messages, 8)[0].text.find("\"wavBytes\": 52"), std::string::npos);
  ASSERT_EQ(textsOf(messages, 9).size(), 1u);
  EXPECT_EQ(textsOf(messages, 9)[0].text, "MODULE_NOT_FOUND: Module not found: lyrics");
  host_.clear();

  // Header fields written over a good block: each must fail the job before any module runs.
  const struct {
    // Judging by the errors, offset 0 is the version, 8 the sample rate and 12 the channel count,
    // while the value at 4 decides how large the block must be. For 0x40000000 frames of two
    // 4-byte samples that is 2^33 bytes, which would wrap to 0 in 32 bits, so the check has to
    // calculate wider.
    std::size_t offset;
    std::uint32_t value;
    // Empty stands for the block's true size. The rows that give a text write version 1 over
    // itself, so only the size is wrong. 99999999999 fits a 64-bit number but is over the 32-bit
    // range and must still be refused, and 4096 is more than the block holds.
    std::string sizeText;
    std::string error;
  } cases[] = {
      {0, 2, "", "shared memory version mismatch"},
      {4, 1000, "", "audio block smaller than its header says"},
      {4, 0x40000000, "", "audio block smaller than its header says"},
      {12, 0, "", "bad audio block channels"},
      {8, 0, "", "bad audio block sample rate"},
      {0, 1, "31", "bad audioShmSize"},
      {0, 1, "many", "invalid stoul argument"},
      {0, 1, "99999999999", "stoul argument out of range"},
      {0, 1, "4096", "MapViewOfFile failed: "},
  };
  std::uint32_t jobId = 10;
  for (const auto& c : cases) {
    const std::string name = uniqueName("tso-a-bad");
    ipc::SharedMemory bad = ipc::writeAudioBlock(name, samples.data(), 2, 2, 44100);
    // Overwrites one 32-bit field, lowest byte first, after the valid block has been written.
    for (int i = 0; i < 4; ++i) bad.data()[c.offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.value >> (8 * i));
    // Put together by hand because the size travels as text here and some cases need text that is
    // no number.
    const std::string config = "{\"audioShm\":\"" + name + "\",\"audioShmSize\":\"" +
                               (c.sizeText.empty() ? std::to_string(bad.size()) : c.sizeText) + "\"}";
    send(ipc::encodeJobStart(++jobId, config));
    messages = untilComplete(jobId);
    const auto errors = textsOf(messages, 9);
    ASSERT_EQ(errors.size(), 1u) << c.error;
    // An empty module name marks an error of the whole job, and the job still ends with a
    // JobComplete.
    EXPECT_EQ(errors[0].module, "");
    EXPECT_EQ(errors[0].text.rfind("SHARED_MEMORY_FAILED: audio shared memory error: " + c.error, 0), 0u) << errors[0].text;
    EXPECT_TRUE(textsOf(messages, 8).empty());
    host_.clear();
  }
  send(ipc::encodeJobStart(99, "{\"audioShm\":\"tso-a-gone\",\"audioShmSize\":\"64\"}"));
  messages = untilComplete(99);
  ASSERT_EQ(textsOf(messages, 9).size(), 1u);
  EXPECT_EQ(textsOf(messages, 9)[0].text, "SHARED_MEMORY_FAILED: audio shared memory error: OpenFileMapping failed: tso-a-gone");
}

TEST_F(WorkerProgram, JobsNamingUnknownOrFailingModulesStillComplete) {
  start();
  const std::string path = makeWav("tone.wav", 0.2);
  // The path goes into the text without escaping, so the file and folder names here must stay free
  // of quotes and backslashes.
  send(ipc::encodeJobStart(5, "{\"audioPath\":\"" + path + "\",\"jobs\":[{\"module\":\"lyrics\"}]}"));
  auto messages = untilComplete(5);
  ASSERT_EQ(textsOf(messages, 9).size(), 1u);
  EXPECT_EQ(textsOf(messages, 9)[0].module, "lyrics");
  host_.clear();

  // The same module named twice is tried twice and gives two errors; the entries are not merged,
  // and the first failure does not cancel the second.
  send(ipc::encodeJobStart(6, "{\"audioPath\":\"" + path + "\",\"jobs\":[{\"module\":\"beatgrid\"},{\"module\":\"beatgrid\"}]}"));
  messages = untilComplete(6);
  const auto errors = textsOf(messages, 9);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text.rfind("MODEL_LOAD_FAILED: beatgrid: beatgrid model not found in ", 0), 0u) << errors[0].text;
  host_.clear();

  send(ipc::encodeJobStart(7, "{\"audioPath\":\"" + (folder_ / "missing.flac").string() + "\",\"modules\":[\"audioview\"]}"));
  messages = untilComplete(7);
  ASSERT_EQ(textsOf(messages, 9).size(), 1u);
  EXPECT_EQ(textsOf(messages, 9)[0].text.rfind("audio load failed: FILE_NOT_FOUND: ", 0), 0u) << textsOf(messages, 9)[0].text;
  // One byte short of the 9 fixed bytes. It is logged and dropped, and the program still obeys the
  // shutdown that follows.
  send({5, 1, 0, 0, 0, 0, 0, 0});  // a JobStart of 8 bytes
  send(ipc::encodeShutdown());
  EXPECT_EQ(exitCode(), 0);
  EXPECT_NE(log().find("Invalid JobStart message"), std::string::npos);
}

}  // namespace
