// tso-stems as a real child process with pipes on its standard handles; the test creates and
// fills the shared blocks as the engine does.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/processes/child_process.h"
#include "platform/os/channels/pipe.h"
#include "platform/os/memory/shared_memory.h"
#include "testing/paths/test_folders.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;
using Json = nlohmann::json;

std::string stemsProgram() { return (test_folders::out() / "tso-stems").string(); }
std::string modelFile(const std::string& name) { return (test_folders::models() / (name + ".onnx")).string(); }

constexpr float kGains[] = {0.1f, 0.2f, 0.3f, 0.4f};  // drums, bass, other, vocals of the mask network

// One running worker: lines to its standard input, lines from its reply channel, its log collected.
class Worker {
 public:
  explicit Worker(std::vector<std::string> arguments = {}) {
    os::Pipe input = os::Pipe::create(), output = os::Pipe::create(), errors = os::Pipe::create();
    process_ = os::ChildProcess::spawn({stemsProgram(), std::move(arguments),
                                        {{input.readEnd.get(), 0}, {output.writeEnd.get(), 1}, {errors.writeEnd.get(), 2}},
                                        std::nullopt, ""});
    input_ = std::move(input.writeEnd);
    output_ = std::move(output.readEnd);
    errors_ = std::move(errors.readEnd);
    logReader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(errors_.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard lock(logMutex_);
        log_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~Worker() {
    closeInput();
    if (!process_.wait(std::chrono::seconds(10))) process_.kill();
    process_.wait();
    if (logReader_.joinable()) logReader_.join();
  }

  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(input_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void sendJson(const Json& request) { send(request.dump()); }
  void closeInput() { input_.reset(); }
  int inputFd() const { return input_.get(); }

  // The next reply or event line; empty when none comes within the time.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string text = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return text;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{output_.get(), POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  Json reply(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto text = line(timeout);
    if (!text) {
      ADD_FAILURE() << "no line from the worker";
      return nullptr;
    }
    return Json::parse(*text);
  }
  // The next line that is not a progress event.
  Json replySkippingProgress(int* progressEvents = nullptr) {
    for (;;) {
      Json value = reply();
      if (value.is_object() && value.value("event", "") == "progress") {
        if (progressEvents != nullptr) ++*progressEvents;
        continue;
      }
      return value;
    }
  }
  // Also waits for the last of the program's log, which its reader takes in after the program ends.
  os::ExitStatus exit() {
    closeInput();
    const os::ExitStatus status = process_.wait();
    if (logReader_.joinable()) logReader_.join();
    return status;
  }
  std::string log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  pid_t pid() const { return process_.pid(); }

 private:
  os::ChildProcess process_;
  os::UniqueFd input_, output_, errors_;
  std::string pending_;
  std::thread logReader_;
  std::mutex logMutex_;
  std::string log_;
};

// Runs the program with arguments and no input: exit status, standard output, standard error.
struct ProgramRun {
  os::ExitStatus status;
  std::string out;
  std::string err;
};
ProgramRun runProgram(std::vector<std::string> arguments) {
  os::Pipe output = os::Pipe::create(), errors = os::Pipe::create();
  os::ChildProcess child = os::ChildProcess::spawn(
      {stemsProgram(), std::move(arguments), {{output.writeEnd.get(), 1}, {errors.writeEnd.get(), 2}}, std::nullopt,
       ""});
  output.writeEnd.reset();
  errors.writeEnd.reset();
  const auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  };
  ProgramRun run;
  run.out = drain(output.readEnd.get());
  run.err = drain(errors.readEnd.get());
  run.status = child.wait();
  return run;
}

Json errorReply(const Json& id, const std::string& code, const std::string& message) {
  return Json{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

// A shared block as the engine makes it, holding the input channels.
struct Block {
  Block(const std::string& suffix, std::uint64_t size)
      : name("Local\\tso-stems-test-" + std::to_string(::getpid()) + "-" + suffix),
        memory(os::NamedSharedMemory::create(name, size, os::CreateMode::mustBeNew)),
        view(os::MappedView::map(memory.fd(), size)) {}
  float* samples() const { return static_cast<float*>(view.data()); }
  std::string name;
  os::NamedSharedMemory memory;
  os::MappedView view;
};

// Zero-mean tones per channel.
void fillTones(float* samples, int channels, std::int64_t frames) {
  for (int c = 0; c < channels; ++c) {
    double sum = 0.0;
    float* row = samples + c * frames;
    for (std::int64_t n = 0; n < frames; ++n) {
      row[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * static_cast<double>(n) / 44100.0));
      sum += row[n];
    }
    for (std::int64_t n = 0; n < frames; ++n) row[n] -= static_cast<float>(sum / static_cast<double>(frames));
  }
}

Json processRequest(const Json& id, const std::string& model, const std::string& path, const Block& block,
                    std::int64_t frames, const std::string& device = "cpu") {
  return Json{{"cmd", "process"}, {"id", id}, {"model", model}, {"path", path}, {"device", device},
              {"shm", {{"name", block.name}, {"size", block.view.length()}, {"frames", frames}}}};
}

TEST(StemWorkerProgram, CommandLineTextsAndExitStatuses) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--version"}, 0, "5.0.2\n", ""},
      {{"--bogus", "--version"}, 2, "", "tso-stems: unknown option --bogus\n"},
      {{"--log-level"}, 2, "", "tso-stems: --log-level needs a value\n"},
      {{"--demucs-backend", "tf"}, 2, "", "tso-stems: --demucs-backend takes onnx or torch\n"},
      {{"--demucs-idle-ms", "x"}, 2, "", "tso-stems: --demucs-idle-ms takes a number, not x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const ProgramRun run = runProgram(c.arguments);
    EXPECT_EQ(run.status.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // Without input the worker shuts down at once: no reply, the two INFO lines on its log.
  const ProgramRun idle = runProgram({});
  EXPECT_EQ(idle.status.code, 0);
  EXPECT_EQ(idle.out, "");
  EXPECT_EQ(idle.err,
            "[tso-stems] [INFO] tso-stems: input closed, shutting down\n[tso-stems] [INFO] tso-stems: shut down\n");
  EXPECT_EQ(runProgram({"--log-level", "WARNING"}).err, "");
}

TEST(StemWorkerProgram, EveryAtOnceReplyAndError) {
  Worker worker;
  struct Case {
    std::string line;
    Json reply;
  };
  const Case cases[] = {
      {R"({"cmd":"hello","id":1})",
       Json{{"id", 1}, {"ok", true},
            {"result", {{"demucsBackend", "onnx"}, {"mdxBackend", "onnx"}, {"name", "tso-stems"}, {"pid", worker.pid()},
                        {"platform", "linux"}, {"protocol", 1}, {"version", "5.0.2"}}}}},
      {"[1,2]", errorReply(nullptr, "BAD_REQUEST", "A request must be a JSON object")},
      {R"({"id":7})", errorReply(7, "BAD_REQUEST", "Missing string field 'cmd'")},
      {R"({"cmd":5,"id":"a"})", errorReply("a", "BAD_REQUEST", "Missing string field 'cmd'")},
      {R"({"cmd":"HELLO","id":2})", errorReply(2, "BAD_REQUEST", "Unknown command: HELLO")},
      {R"({"cmd":"cancel","id":3})", Json{{"id", 3}, {"ok", true}, {"result", {{"cancelled", 0}}}}},
      {R"({"cmd":"unload","id":4,"path":5})", errorReply(4, "BAD_REQUEST", "Missing string field 'path'")},
      {R"({"cmd":"unload","id":[4]})", Json{{"id", {4}}, {"ok", true}, {"result", {{"unloaded", false}}}}},
      {"{\"cmd\":\"cancel\",\"target\":9}\r", Json{{"id", nullptr}, {"ok", true}, {"result", {{"cancelled", 0}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    worker.send(c.line);
    const auto text = worker.line();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.reply.dump());  // compact, keys sorted
  }
  // Empty lines get nothing; a line of blanks or with text after the value is not JSON.
  worker.send("");
  worker.send("\r");
  for (const std::string bad : {"   ", R"({"cmd":"hello"} x)"}) {
    worker.send(bad);
    const Json reply = worker.reply();
    EXPECT_EQ(reply["id"], nullptr);
    EXPECT_EQ(reply["error"]["code"], "BAD_REQUEST");
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("Invalid JSON: [json.exception.parse_error.101]", 0), 0u)
        << reply;
  }
  worker.send(R"({"cmd":"devices","id":5})");
  const Json devices = worker.reply();
  ASSERT_TRUE(devices["result"].is_array());
  EXPECT_EQ(devices["result"].back(), Json::parse(R"j({"id":"auto","isAvailable":true,"memoryAvailable":null,)j"
                                                  R"j("memoryTotal":null,"name":"Automatic (Best Available)","type":"Unknown"})j"));
  worker.send(R"({"cmd":"status","id":6})");
  const Json status = worker.reply()["result"];
  EXPECT_EQ(status["models"], Json::array());
  EXPECT_EQ(status["queued"], 0);
  EXPECT_EQ(status["running"], nullptr);
  ASSERT_TRUE(status["memory"].is_object());
  EXPECT_GT(status["memory"]["footprintMB"].get<double>(), 0.0);
  EXPECT_TRUE(status["memory"]["availableMB"].is_number_float());
  EXPECT_EQ(worker.exit().code, 0);
}

TEST(StemWorkerProgram, JobErrorsComeInQueueOrder) {
  Worker worker;
  Block small("small", 31999);
  const std::string demucs = modelFile("demucs_mask");
  struct Case {
    Json request;
    std::string code;
    std::string message;
  };
  Json wrongSize = processRequest(0, "demucs", demucs, small, 1000);
  Json missing = processRequest(0, "demucs", demucs, small, 1000);
  missing["shm"]["name"] = "Local\\tso-stems-test-missing";
  missing["shm"]["size"] = 32000;
  Json pastTheEnd = processRequest(0, "demucs", demucs, small, 1000);
  pastTheEnd["shm"]["size"] = 64000;
  Json framesText = processRequest(0, "demucs", demucs, small, 1000);
  framesText["shm"]["frames"] = "1000";
  const Case cases[] = {
      {{{"cmd", "loadModel"}, {"model", "demucs5"}, {"path", demucs}}, "BAD_REQUEST", "Unknown model type: demucs5"},
      {{{"cmd", "warmup"}, {"model", "demucs"}}, "BAD_REQUEST", "Missing string field 'path'"},
      {{{"cmd", "loadModel"}, {"model", "demucs"}, {"path", demucs}, {"device", "directml"}}, "BAD_REQUEST",
       "Invalid device: directml"},
      {{{"cmd", "process"}, {"model", "mdxVocals"}, {"path", demucs}}, "BAD_REQUEST", "Missing object field 'shm'"},
      {wrongSize, "BAD_REQUEST", "Shared memory of 31999 bytes can't hold 1000 frames of demucs output (32000 bytes)"},
      {missing, "FAILED", "Failed to open shared memory 'Local\\tso-stems-test-missing': error 2"},
      {pastTheEnd, "FAILED", "Failed to map shared memory '" + small.name + "': error 22"},
      {framesText, "FAILED", "[json.exception.type_error.302] type must be number, but is string"},
      {{{"cmd", "loadModel"}, {"model", "demucs"}, {"path", modelFile("missing")}, {"device", "cpu"}}, "FAILED",
       "Model file not found: " + modelFile("missing")},
  };
  int id = 0;
  for (Case c : cases) {
    c.request["id"] = ++id;
    worker.sendJson(c.request);
  }
  id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(worker.reply(), errorReply(++id, c.code, c.message));
  }
}

TEST(StemWorkerProgram, SeparationsWriteTheStemsInTheWorkersOrder) {
  Worker worker;
  constexpr std::int64_t frames = 30000;
  {
    Block block("demucs", 32 * frames);
    fillTones(block.samples(), 2, frames);
    const std::vector<float> input(block.samples(), block.samples() + 2 * frames);
    worker.sendJson(processRequest("d", "demucs", modelFile("demucs_mask"), block, frames));
    int progress = 0;
    const Json reply = worker.replySkippingProgress(&progress);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_GE(progress, 1);
    const Json& result = reply["result"];
    EXPECT_EQ(result["stems"], Json({"vocals", "bass", "drums", "other"}));
    EXPECT_EQ(result["sampleRate"], 44100);
    EXPECT_EQ(result["channels"], 2);
    EXPECT_EQ(result["device"], Json({{"name", "CPU"}, {"requested", "cpu"}, {"type", "CPU"}}));
    EXPECT_TRUE(result["processTimeMs"].is_number_float());
    EXPECT_FALSE(result.contains("fallback"));
    // Worker order vocals, bass, drums, other: the network's sources 3, 1, 0, 2.
    const int source[] = {3, 1, 0, 2};
    for (int slot = 0; slot < 4; ++slot) {
      for (int c = 0; c < 2; ++c) {
        const float* row = block.samples() + (slot * 2 + c) * frames;
        for (const std::int64_t n : {std::int64_t{0}, std::int64_t{12345}, frames - 1}) {
          EXPECT_NEAR(row[n], kGains[source[slot]] * input[static_cast<std::size_t>(c * frames + n)], 1e-5f)
              << "slot " << slot << " channel " << c;
        }
      }
    }
  }
  {
    // The processor fallback: a vocals file in a folder named vocals, the instrumental beside it.
    const fs::path folder = fs::temp_directory_path() / ("tso-stems-test-" + std::to_string(::getpid())) / "vocals";
    fs::create_directories(folder);
    fs::copy_file(modelFile("mdx_vocals_gain0"), folder / "mdx_vocals.onnx", fs::copy_options::overwrite_existing);
    fs::copy_file(modelFile("mdx_instrumental_gain0"), folder / "mdx_instrumental.onnx",
                  fs::copy_options::overwrite_existing);
    Block block("mdx", 16 * frames);
    fillTones(block.samples(), 2, frames);
    const std::vector<float> input(block.samples(), block.samples() + 2 * frames);
    worker.sendJson(processRequest("m", "mdxVocals", (folder / "mdx_vocals.onnx").string(), block, frames, "cpu"));
    const Json reply = worker.replySkippingProgress();
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["result"]["fallback"],
              Json({{"actualModel", "mdxInstrumental"}, {"occurred", true}, {"originalModel", "mdxVocals"},
                    {"reason", "CPU-only environment detected; vocals model requires too much memory"}}));
    EXPECT_EQ(reply["result"]["stems"], Json({"vocals", "instrumental"}));
    // The silent network: vocals (the remainder) is the mix, the instrumental silent.
    EXPECT_NEAR(block.samples()[777], input[777], 1e-6f);
    EXPECT_NEAR(block.samples()[frames + 777], input[static_cast<std::size_t>(frames + 777)], 1e-6f);
    EXPECT_EQ(block.samples()[2 * frames + 777], 0.0f);
    worker.send(R"({"cmd":"status","id":"s"})");
    const Json status = worker.reply()["result"];
    ASSERT_EQ(status["models"].size(), 2u);
    fs::remove_all(folder.parent_path());
  }
  EXPECT_EQ(worker.exit().code, 0);
}

TEST(StemWorkerProgram, AtOnceRepliesOvertakeJobsAndCancelCountsFlags) {
  Worker worker;
  constexpr std::int64_t frames = 441000;  // long enough to be running while the next lines arrive
  Block block("long", 32 * frames);
  fillTones(block.samples(), 2, frames);
  worker.send(R"({"cmd":"loadModel","id":0,"model":"demucs","device":"cpu","path":")" + modelFile("demucs_mask") + "\"}");
  EXPECT_EQ(worker.reply(), Json({{"id", 0}, {"ok", true}, {"result", {{"loaded", true}}}}));
  worker.sendJson(processRequest(1, "demucs", modelFile("demucs_mask"), block, frames));
  worker.send(R"({"cmd":"loadModel","id":2,"model":"nope","path":"x"})");
  worker.send(R"({"cmd":"loadModel","id":2,"model":"nope","path":"x"})");
  worker.send(R"({"cmd":"loadModel","id":3,"model":"nope","path":"x"})");
  worker.send(R"({"cmd":"cancel","id":"c1","target":2})");
  worker.send(R"({"cmd":"cancel","id":"c2","target":2})");
  worker.send(R"({"cmd":"status","id":"s"})");
  std::vector<Json> replies;
  while (replies.size() < 7) {
    Json reply = worker.reply();
    if (reply.contains("event")) continue;
    replies.push_back(std::move(reply));
  }
  EXPECT_EQ(replies[0], Json({{"id", "c1"}, {"ok", true}, {"result", {{"cancelled", 2}}}}));
  EXPECT_EQ(replies[1], Json({{"id", "c2"}, {"ok", true}, {"result", {{"cancelled", 0}}}}));
  EXPECT_EQ(replies[2]["id"], "s");
  // The process job is running or about to be taken: four jobs in all, the three behind it queued.
  const Json& running = replies[2]["result"]["running"];
  EXPECT_TRUE(running == 1 || running.is_null()) << running;
  EXPECT_EQ(replies[2]["result"]["queued"], running.is_null() ? 4 : 3);
  EXPECT_EQ(replies[3]["id"], 1);
  EXPECT_EQ(replies[3]["ok"], true);
  EXPECT_EQ(replies[4], errorReply(2, "CANCELLED", "Cancelled"));
  EXPECT_EQ(replies[5], errorReply(2, "CANCELLED", "Cancelled"));
  EXPECT_EQ(replies[6], errorReply(3, "BAD_REQUEST", "Unknown model type: nope"));

  // A running separation cancelled: it ends CANCELLED at its next segment and the worker goes on.
  constexpr std::int64_t longFrames = 1000000;
  Block longer("longer", 32 * longFrames);
  fillTones(longer.samples(), 2, longFrames);
  worker.sendJson(processRequest(4, "demucs", modelFile("demucs_mask"), longer, longFrames));
  Json first = worker.reply();
  ASSERT_EQ(first["event"], "progress") << first;
  worker.send(R"({"cmd":"cancel","id":"c3"})");
  // The job may notice its flag before the cancel's reply is written: either order.
  Json a = worker.replySkippingProgress(), b = worker.replySkippingProgress();
  if (a["id"] == 4) std::swap(a, b);
  EXPECT_EQ(a, Json({{"id", "c3"}, {"ok", true}, {"result", {{"cancelled", 1}}}}));
  EXPECT_EQ(b, errorReply(4, "CANCELLED", "Cancelled"));

  // Shutdown: queued jobs answered CANCELLED, the shutdown reply last; later lines never answered.
  worker.sendJson(processRequest(5, "demucs", modelFile("demucs_mask"), block, frames));
  worker.send(R"({"cmd":"loadModel","id":6,"model":"demucs","path":"x"})");
  worker.send(R"({"cmd":"shutdown","id":"bye"})");
  worker.send(R"({"cmd":"hello","id":7})");
  EXPECT_EQ(worker.replySkippingProgress()["id"], 5);
  EXPECT_EQ(worker.replySkippingProgress(), errorReply(6, "CANCELLED", "Cancelled"));
  EXPECT_EQ(worker.reply(), Json({{"id", "bye"}, {"ok", true}, {"result", Json::object()}}));
  EXPECT_EQ(worker.line(std::chrono::milliseconds(2000)), std::nullopt);
  EXPECT_EQ(worker.exit(), (os::ExitStatus{0, 0}));
}

TEST(StemWorkerProgram, TheEndOfInputCancelsTheJobsAndWritesNoShutdownReply) {
  Worker worker;
  constexpr std::int64_t frames = 441000;
  Block block("closing", 32 * frames);
  fillTones(block.samples(), 2, frames);
  worker.sendJson(processRequest(1, "demucs", modelFile("demucs_mask"), block, frames));
  worker.send(R"({"cmd":"loadModel","id":2,"model":"demucs","device":"cpu","path":"x"})");
  worker.send(R"({"cmd":"warmup","id":3,"model":"demucs","device":"cpu","path":"x"})");
  worker.closeInput();
  EXPECT_EQ(worker.replySkippingProgress()["id"], 1);  // cancelled, or finished before it noticed
  EXPECT_EQ(worker.replySkippingProgress(), errorReply(2, "CANCELLED", "Cancelled"));
  EXPECT_EQ(worker.replySkippingProgress(), errorReply(3, "CANCELLED", "Cancelled"));
  EXPECT_EQ(worker.line(std::chrono::milliseconds(1000)), std::nullopt);
  EXPECT_EQ(worker.exit(), (os::ExitStatus{0, 0}));
  EXPECT_NE(worker.log().find("[tso-stems] [INFO] tso-stems: input closed, shutting down\n"), std::string::npos);
}

// ThreadSanitizer's shadow memory multiplies a process's resident size, so peaks mean nothing there.
bool underThreadSanitizer() {
  const char* sanitizer = std::getenv("TSO_SANITIZE");
  return sanitizer != nullptr && std::string(sanitizer) == "thread";
}

// A figure of /proc/<pid>/status in KiB ("VmHWM:", "RssAnon:"); -1 when it cannot be read.
std::int64_t statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
  }
  return -1;
}

TEST(StemWorkerProgram, ALineOverTheLengthLimitIsRefusedWithoutBeingKept) {
  Worker worker;
  worker.send(R"({"cmd":"hello","id":1})");
  ASSERT_EQ(worker.reply()["id"], 1);
  const std::int64_t before = statusKiB(worker.pid(), "VmHWM:");
  ASSERT_GT(before, 0);
  // 256 MiB of one line, in pieces as a pipe delivers them.
  const std::string piece(1 << 20, ' ');
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(::write(worker.inputFd(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  }
  worker.send("");
  EXPECT_EQ(worker.reply(), errorReply(nullptr, "BAD_REQUEST", "Request line is longer than 16777216 bytes"));
  // Its bytes were dropped as they came: the peak grew by what the limit lets one line hold.
  if (!underThreadSanitizer()) {
    EXPECT_LT(statusKiB(worker.pid(), "VmHWM:") - before, 64 * 1024);
  }
  std::string atTheLimit = R"({"cmd":"hello","id":2})";
  atTheLimit.resize(16777216, ' ');
  worker.send(atTheLimit);
  EXPECT_EQ(worker.reply()["id"], 2);
  worker.send(R"({"cmd":"hello","id":3})");
  EXPECT_EQ(worker.reply()["id"], 3);
  EXPECT_EQ(worker.exit().code, 0);
}

// Waits until the worker's log holds the text; false when it does not come within the time.
bool waitForLog(Worker& worker, const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (worker.log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Json loadRequest(const Json& id, const std::string& model, const std::string& path) {
  return Json{{"cmd", "loadModel"}, {"id", id}, {"model", model}, {"device", "cpu"}, {"path", path}};
}

TEST(StemWorkerProgram, ShortCommandsAreAnsweredWhileAModelLoads) {
  Worker worker;
  // A network whose load folds a large constant product: about a second or two of loading.
  const std::string slow = modelFile("demucs_mask_slow_load");
  worker.sendJson(loadRequest(1, "demucs", slow));
  ASSERT_TRUE(waitForLog(worker, "Loading new model into cache: " + slow));
  worker.send(R"({"cmd":"status","id":"s"})");
  worker.send(R"({"cmd":"hello","id":"h"})");
  worker.send(R"({"cmd":"cancel","id":"c","target":1})");
  const Json status = worker.reply();
  ASSERT_EQ(status["id"], "s") << status;
  EXPECT_EQ(status["result"]["running"], 1);
  EXPECT_EQ(status["result"]["models"], Json::array());  // still loading
  EXPECT_EQ(worker.reply()["id"], "h");
  EXPECT_EQ(worker.reply(), Json({{"id", "c"}, {"ok", true}, {"result", {{"cancelled", 1}}}}));
  // A load that has started always finishes.
  EXPECT_EQ(worker.reply(), Json({{"id", 1}, {"ok", true}, {"result", {{"loaded", true}}}}));
  worker.send(R"({"cmd":"status","id":"t"})");
  EXPECT_EQ(worker.reply()["result"]["models"].size(), 1u);
  EXPECT_EQ(worker.exit().code, 0);
}

TEST(StemWorkerProgram, AModelPathThatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path folder = fs::temp_directory_path() / ("tso-stems-fifo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string fifo = (folder / "model.onnx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Worker worker;
  // Nothing ever writes the FIFO: a load that opened it would wait for ever, and the program with it.
  worker.sendJson(loadRequest(1, "demucs", fifo));
  worker.sendJson(loadRequest(2, "mdxInstrumental", folder.string()));
  EXPECT_EQ(worker.reply(std::chrono::seconds(5)), errorReply(1, "FAILED", "Model file is not a regular file: " + fifo));
  EXPECT_EQ(worker.reply(std::chrono::seconds(5)),
            errorReply(2, "FAILED", "Model file is not a regular file: " + folder.string()));
  EXPECT_EQ(worker.exit().code, 0);
  fs::remove_all(folder);
}

TEST(StemWorkerProgram, ModelsOfEveryTypeOfOneFileAreCachedSideBySide) {
  Worker worker;
  const std::string demucs = modelFile("demucs_mask");
  int id = 0;
  for (int round = 0; round < 2; ++round) {
    for (const char* model : {"demucs", "demucsFast"}) {
      worker.sendJson(loadRequest(++id, model, demucs));
      EXPECT_EQ(worker.reply()["result"]["loaded"], true);
    }
  }
  worker.send(R"({"cmd":"status","id":"s"})");
  const Json models = worker.reply()["result"]["models"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["key"], demucs + "_cpu");  // the key text is the path and the device
  EXPECT_EQ(models[1]["key"], demucs + "_cpu");
  EXPECT_EQ(worker.exit().code, 0);
  const std::string loading = "Loading new model into cache: " + demucs + " device: cpu";
  const std::string log = worker.log();
  std::size_t loads = 0;
  for (std::size_t at = log.find(loading); at != std::string::npos; at = log.find(loading, at + 1)) ++loads;
  EXPECT_EQ(loads, 2u);  // one each, not one per request
}

TEST(StemWorkerProgram, ADeclaredHugeOutputCostsNothingAtLoad) {
  Worker worker;
  // Without sanitizers (which map vast shadow memory), a cap makes a 1.5 GiB allocation at load
  // fail instead of taking the machine's memory. It caps private writable memory, not address
  // space, which the allocator's per-thread reservations alone take to 1.8 GiB when threads overlap.
  if (std::getenv("TSO_SANITIZE") == nullptr) {
    const rlimit cap{1024ull << 20, 1024ull << 20};
    ASSERT_EQ(::prlimit(worker.pid(), RLIMIT_DATA, &cap, nullptr), 0);
  }
  // The network declares a static spectral output of [1, 4, 4, 2048, 12000]; its runs give [1, 4, 4, 2048, 336].
  const std::string huge = modelFile("demucs_mask_huge_declared_output");
  worker.sendJson(loadRequest(1, "demucs", huge));
  EXPECT_EQ(worker.reply(), Json({{"id", 1}, {"ok", true}, {"result", {{"loaded", true}}}}));
  constexpr std::int64_t frames = 30000;
  Block block("huge", 32 * frames);
  fillTones(block.samples(), 2, frames);
  const float second = block.samples()[frames + 100];
  worker.sendJson(processRequest(2, "demucs", huge, block, frames));
  const Json processed = worker.replySkippingProgress();
  ASSERT_EQ(processed["ok"], true) << processed;
  EXPECT_NEAR(block.samples()[frames + 100], kGains[3] * second, 1e-5f);  // vocals, channel 1
  worker.send(R"({"cmd":"status","id":"s"})");
  const double peak = worker.reply()["result"]["memory"]["peakFootprintMB"].get<double>();
  if (!underThreadSanitizer()) {
    EXPECT_LT(peak, 400.0);
  }
  EXPECT_EQ(worker.exit().code, 0);
}

TEST(StemWorkerProgram, ASixtyMinuteTrackSeparatesWithinTwoGigabytesBesidesItsBlock) {
  struct Case {
    const char* model;
    const char* network;
    int channels;
    int stems;
    double rate;
    int primarySlot;  // the worker slot that holds the mixture times `primaryGain`
    float primaryGain;
  };
  // The mask network's vocals are 0.4 x the mix; the silent MDX network's vocals (its remainder) the mix.
  const Case cases[] = {{"demucsFast", "demucs_mask", 1, 4, 22050.0, 0, 0.4f},
                        {"mdxInstrumental", "mdx_instrumental_gain0", 2, 2, 44100.0, 0, 1.0f}};
  constexpr std::int64_t kGiB = 1ll << 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Worker worker;
    const std::string path = modelFile(c.network);
    {
      // One short run first, so that the worker's threads, arenas and model exist before the cap.
      Block warm(std::string(c.model) + "-warm", static_cast<std::uint64_t>(c.channels) * c.stems * 4 * 100000);
      fillTones(warm.samples(), c.channels, 100000);
      worker.sendJson(processRequest(1, c.model, path, warm, 100000));
      ASSERT_EQ(worker.replySkippingProgress()["ok"], true);
    }
    // The worker never maps the block, so all it holds is its own; without sanitizers (which reserve
    // vast address space) a cap of 2 GiB over what it has reserved so far keeps a fault from taking
    // the machine's memory.
    if (std::getenv("TSO_SANITIZE") == nullptr) {
      const std::uint64_t cap = static_cast<std::uint64_t>(statusKiB(worker.pid(), "VmPeak:")) * 1024 + 2 * kGiB;
      const rlimit limit{cap, cap};
      ASSERT_EQ(::prlimit(worker.pid(), RLIMIT_AS, &limit, nullptr), 0);
    }
    // An hour; ten minutes under sanitizers, which run the same road several times slower and whose
    // own memory would not tell the worker's anyway.
    const double seconds = std::getenv("TSO_SANITIZE") == nullptr ? 3600.0 : 600.0;
    const auto frames = static_cast<std::int64_t>(seconds * c.rate);
    Block block(c.model, static_cast<std::uint64_t>(c.channels) * c.stems * 4 * static_cast<std::uint64_t>(frames));
    float* samples = block.samples();
    // Saw waves of 1000 and 1001 frames about zero (the mask network keeps the mean), quick to
    // make over an hour.
    for (int channel = 0; channel < c.channels; ++channel) {
      float* row = samples + channel * frames;
      const int period = 1000 + channel;
      for (std::int64_t n = 0; n < frames; ++n) {
        row[n] = (static_cast<float>(n % period) + 0.5f) * (0.6f / static_cast<float>(period)) - 0.3f;
      }
    }
    const std::int64_t probes[] = {0, 1234567, frames / 2, frames - 1};
    std::vector<float> before;
    for (int channel = 0; channel < c.channels; ++channel) {
      for (const std::int64_t n : probes) before.push_back(samples[channel * frames + n]);
    }
    worker.sendJson(processRequest(2, c.model, path, block, frames));
    const Json reply = worker.replySkippingProgress();
    ASSERT_EQ(reply["ok"], true) << reply;
    std::size_t probe = 0;
    for (int channel = 0; channel < c.channels; ++channel) {
      for (const std::int64_t n : probes) {
        EXPECT_NEAR(samples[(c.primarySlot * c.channels + channel) * frames + n], c.primaryGain * before[probe++], 1e-5f)
            << "frame " << n;
      }
    }
    if (!underThreadSanitizer()) {
      EXPECT_LT(statusKiB(worker.pid(), "VmHWM:") * 1024, 2 * kGiB);
    }
    EXPECT_EQ(worker.exit().code, 0);
  }
}

TEST(StemWorkerProgram, NonFiniteAudioAndModelOutputsAreRefused) {
  Worker worker;
  constexpr std::int64_t frames = 30000;
  enum class Input { tones, oneNaN, oneInfinity, huge };
  struct Case {
    const char* model;
    const char* network;
    Input input;
    std::string message;
  };
  const std::string loud = "Input audio is too loud to separate: its level overflows 32-bit floats";
  const Case cases[] = {
      {"demucs", "demucs_mask", Input::oneNaN, "Input audio holds NaN or infinite samples"},
      {"demucsFast", "demucs_mask", Input::oneInfinity, "Input audio holds NaN or infinite samples"},
      {"mdxInstrumental", "mdx_instrumental_gain0", Input::oneNaN, "Input audio holds NaN or infinite samples"},
      // Finite samples whose statistics or spectrum overflow single precision.
      {"demucs", "demucs_mask", Input::huge, loud},
      {"mdxInstrumental", "mdx_instrumental_gain0", Input::huge, loud},
      // Networks that give NaN (one Demucs source) and infinity (an MDX estimate times infinity).
      {"demucs", "demucs_mask_nan", Input::tones, "Model output holds NaN or infinite values"},
      {"mdxInstrumental", "mdx_instrumental_infinite", Input::tones, "Model output holds NaN or infinite values"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.network + " " + c.message);
    const int channels = std::string(c.model) == "demucsFast" ? 1 : 2;
    Block block("finite-" + std::to_string(id), 32 * frames);
    fillTones(block.samples(), channels, frames);
    float* samples = block.samples();
    if (c.input == Input::oneNaN) samples[frames + 777 - (channels == 1 ? frames : 0)] = std::nanf("");
    if (c.input == Input::oneInfinity) samples[4321] = -INFINITY;
    if (c.input == Input::huge) std::fill(samples, samples + channels * frames, 3e38f);
    worker.sendJson(processRequest(++id, c.model, modelFile(c.network), block, frames));
    EXPECT_EQ(worker.replySkippingProgress(), errorReply(id, "FAILED", c.message));
  }
  worker.send(R"({"cmd":"hello","id":"h"})");
  EXPECT_EQ(worker.reply()["id"], "h");
  EXPECT_EQ(worker.exit().code, 0);
}

TEST(StemWorkerProgram, ABlockShrunkDuringTheJobFailsTheJobNotTheWorker) {
  Worker worker;
  constexpr std::int64_t frames = 1000000;
  Block block("shrinking", 32 * frames);
  fillTones(block.samples(), 2, frames);
  worker.sendJson(processRequest(1, "demucs", modelFile("demucs_mask"), block, frames));
  const Json first = worker.reply();
  ASSERT_EQ(first["event"], "progress") << first;
  // The client shrinks its block while the job runs (its own view is not touched from here on).
  ASSERT_EQ(::ftruncate(block.memory.fd(), 4096), 0);
  EXPECT_EQ(worker.replySkippingProgress(),
            errorReply(1, "FAILED", "Shared memory '" + block.name + "' shrank to 4096 bytes during the job"));
  worker.send(R"({"cmd":"hello","id":"h"})");
  EXPECT_EQ(worker.reply()["id"], "h");
  EXPECT_EQ(worker.exit(), (os::ExitStatus{0, 0}));
}

TEST(StemWorkerProgram, UnloadedEventsFromIdleTimeAndFromMemory) {
  {
    Worker worker({"--mdx-idle-ms", "0"});
    worker.send(R"({"cmd":"loadModel","id":1,"model":"mdxInstrumental","device":"cpu","path":")" +
                modelFile("mdx_instrumental_gain0") + "\"}");
    EXPECT_EQ(worker.reply()["result"]["loaded"], true);
    EXPECT_EQ(worker.reply(), Json({{"event", "unloaded"}, {"models", {modelFile("mdx_instrumental_gain0") + "_cpu"}},
                                    {"reason", "idle"}}));
  }
  {
    // An idle time too long for nanoseconds keeps the model.
    Worker worker({"--mdx-idle-ms", "9223372036854775807"});
    worker.send(R"({"cmd":"loadModel","id":1,"model":"mdxInstrumental","device":"cpu","path":")" +
                modelFile("mdx_instrumental_gain0") + "\"}");
    EXPECT_EQ(worker.reply()["result"]["loaded"], true);
    EXPECT_EQ(worker.line(std::chrono::milliseconds(1500)), std::nullopt);
  }
  {
    // 4096 MiB less a Demucs model on "cpu" (1100) cannot hold an MDX model (1400) and the reserve (2048).
    Worker worker({"--fake-memory-mb", "4096"});
    worker.send(R"({"cmd":"loadModel","id":1,"model":"demucs","device":"cpu","path":")" + modelFile("demucs_mask") + "\"}");
    EXPECT_EQ(worker.reply()["result"]["loaded"], true);
    worker.send(R"({"cmd":"status","id":2})");
    const Json status = worker.reply()["result"];
    EXPECT_DOUBLE_EQ(status["models"][0]["estimatedMB"].get<double>(), 1100.0);
    EXPECT_DOUBLE_EQ(status["memory"]["availableMB"].get<double>(), 4096.0 - 1100.0);
    worker.send(R"({"cmd":"loadModel","id":3,"model":"mdxInstrumental","device":"cpu","path":")" +
                modelFile("mdx_instrumental_gain0") + "\"}");
    EXPECT_EQ(worker.reply(), Json({{"event", "unloaded"}, {"models", {modelFile("demucs_mask") + "_cpu"}},
                                    {"reason", "memory"}}));
    EXPECT_EQ(worker.reply()["result"]["loaded"], true);
    EXPECT_NE(worker.log().find("Unloading idle model for memory headroom:"), std::string::npos);
  }
}

}  // namespace
