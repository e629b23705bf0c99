// Start-up pieces of the analysis program: its command line, the log path, the hardware probe's
// pure parts and the crash reporter against the recording stand-in of the client library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "analysis/app/crash_reporter.h"
#include "analysis/app/worker_options.h"
#include "analysis/tests/channel_test_support.h"
#include "analysis/worker/hardware_probe.h"

namespace app = tessaro::inference::app;
namespace inference = tessaro::inference;
using inference::Logger;

namespace {

// Runs the parser on a command line of these arguments behind a program path. The path goes in
// before any pointer is taken, since the insertion moves the strings. The pointers in argv refer
// to `arguments` and end with this call.
app::WorkerOptions parse(std::vector<std::string> arguments) {
  // The parser looks for a models folder near this path, so the tests that expect the default
  // "models" need a machine without one there.
  arguments.insert(arguments.begin(), "/opt/tessaro/bin/Tessaro Analyzer");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return app::parseWorkerOptions(static_cast<int>(argv.size()), argv.data());
}

// Sets or clears environment variables for the life of the object.
class ScopedEnv {
 public:
  // A null value unsets the variable and "" sets it to empty, which the code under test can tell
  // apart. A name may appear once per list: values are restored in list order, so a repeated name
  // would end with its temporary value. The environment belongs to the whole process, so no other
  // thread should be reading it meanwhile.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // The old value is copied before the change, because the pointer from getenv may not survive
      // setenv. A variable that was unset is kept as nullopt, not as an empty string.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(AnalysisCommandLine, OptionsInBothFormsAndTheirDefaults) {
  // Numbers are read from the front, so "1500x" counts as 1500. A lane concurrency below 1 is
  // raised to 1, which is why -3 here and 0 in the spaced form give the same result. The unknown
  // --stray is passed over.
  const app::WorkerOptions joined =
      parse({"--session=abc", "--pipe=tso-pipe", "--models=/m", "--device=winml-gpu", "--watchdog-timeout=1500x",
             "--lane-concurrency= -3", "--log-level=debug", "--user-id=u1", "--compute-device=gpu", "--stray"});
  const app::WorkerOptions spaced =
      parse({"--session", "abc", "--pipe", "tso-pipe", "--models", "/m", "--device", "winml-gpu", "--watchdog-timeout",
             "1500", "--lane-concurrency", "0", "--log-level", "debug", "--user-id", "u1", "--compute-device", "gpu"});
  for (const app::WorkerOptions* options : {&joined, &spaced}) {
    EXPECT_EQ(options->sessionId, "abc");
    EXPECT_EQ(options->pipeName, "tso-pipe");
    EXPECT_EQ(options->modelsDir, "/m");
    EXPECT_EQ(options->device, inference::ComputeDevice::WinMlGpu);
    EXPECT_EQ(options->watchdogTimeoutMs, 1500);
    EXPECT_EQ(options->laneConcurrency, 1);
    EXPECT_EQ(options->logLevel, Logger::Level::Debug);
    EXPECT_EQ(options->userId, "u1");
    EXPECT_EQ(options->computeUnits, 2);
  }
  // An unknown name for the device or the log level falls back to the default without an error.
  const app::WorkerOptions defaults = parse({"--device=gpu", "--log-level=loud", "--sessionx=s2", "--session"});
  EXPECT_EQ(defaults.device, inference::ComputeDevice::OnnxCpu);
  EXPECT_EQ(defaults.logLevel, Logger::Level::Info);
  EXPECT_EQ(defaults.sessionId, "");  // the last --session has no value; "--sessionx" read as --session first
  EXPECT_EQ(defaults.watchdogTimeoutMs, 20000);
  EXPECT_EQ(defaults.modelsDir, "models");
  // Numbers are stricter than names: text without a leading number, or a value too large for 32
  // bits, throws.
  EXPECT_THROW(parse({"--watchdog-timeout=soon"}), app::OptionError);
  EXPECT_THROW(parse({"--lane-concurrency=99999999999"}), app::OptionError);

  // Inside the map a bad entry is skipped instead of throwing: "vocals" has no number, "tags:x" no
  // valid one and ":3" no name. beatgrid:0 is raised to 1 like the plain option.
  EXPECT_EQ(parse({"--lane-concurrency-map=key:4,beatgrid:0,vocals,tags:x,:3"}).laneConcurrencyByModule,
            (std::unordered_map<std::string, std::int32_t>{{"key", 4}, {"beatgrid", 1}}));
  // The last entry for a module wins. The map and the general value are stored side by side, and
  // neither changes the other.
  EXPECT_EQ(parse({"--lane-concurrency-map=key:2,key:3", "--lane-concurrency=5"}).laneConcurrencyByModule.at("key"), 3);
  EXPECT_EQ(parse({"--lane-concurrency-map=key:2,key:3", "--lane-concurrency=5"}).laneConcurrency, 5);
}

TEST(AnalysisCommandLine, AnArgumentBeginningWithTwoDashesIsNeverAValue) {
  struct Case {
    std::vector<std::string> arguments;
    std::string sessionId;
    std::string pipeName;
  };
  // An option without a value must not swallow the option after it: in the first case the session
  // stays empty and --pipe=p is still read. One dash is not enough to end a value, so "-s1" is a
  // session id.
  for (const Case& entry : {Case{{"--session", "--pipe=p"}, "", "p"}, Case{{"--pipe", "--session", "s"}, "s", ""},
                            Case{{"--session", "-s1", "--pipe", "p"}, "-s1", "p"},
                            Case{{"--user-id", "--session=s", "--pipe=p"}, "s", "p"}}) {
    const app::WorkerOptions options = parse(entry.arguments);
    EXPECT_EQ(options.sessionId, entry.sessionId) << entry.arguments[0];
    EXPECT_EQ(options.pipeName, entry.pipeName) << entry.arguments[0];
  }
  const app::WorkerOptions options = parse({"--models", "--log-level", "--lane-concurrency=4", "--user-id", "--x"});
  EXPECT_EQ(options.modelsDir, "models");
  EXPECT_EQ(options.logLevel, Logger::Level::Info);
  EXPECT_EQ(options.laneConcurrency, 4);
  EXPECT_EQ(options.userId, "");
  // A missing value leaves text options at their defaults, but for a number it is an error.
  EXPECT_THROW(parse({"--watchdog-timeout", "--session=s"}), app::OptionError);
}

TEST(AnalysisCommandLine, ModelsFolderBesideOrAboveTheProgramAndTheLogPath) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / inference::testing::uniqueName("tso-app");
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "models");
  const std::string program = (root / "bin" / "Tessaro Analyzer").string();
  const char* argv[] = {program.c_str()};
  // Only the folder above the program has models at this point. The path is returned with its ".."
  // in place, so the comparison is with the same unresolved text.
  EXPECT_EQ(app::parseWorkerOptions(1, argv).modelsDir, (root / "bin" / ".." / "models").string());
  std::filesystem::create_directories(root / "bin" / "models");
  // Now both folders exist, and the one beside the program wins.
  EXPECT_EQ(app::parseWorkerOptions(1, argv).modelsDir, (root / "bin" / "models").string());
  std::filesystem::remove_all(root);

  const std::string pid = std::to_string(::getpid());
  {
    // An empty LOCALAPPDATA is passed over like an unset one, and USERPROFILE comes before HOME.
    const ScopedEnv env{{"TSO_LOG_FILE", nullptr}, {"LOCALAPPDATA", ""}, {"USERPROFILE", "/u"}, {"HOME", "/h"}};
    EXPECT_EQ(app::logFilePath(), "/u/tessaro-logs/tso-analyze-" + pid + ".log");
  }
  {
    // With no base folder left the log goes below the current directory. An empty TSO_LOG_FILE
    // does not count as a path.
    const ScopedEnv env{{"TSO_LOG_FILE", ""}, {"LOCALAPPDATA", nullptr}, {"USERPROFILE", nullptr}, {"HOME", nullptr}};
    EXPECT_EQ(app::logFilePath(), "./tessaro-logs/tso-analyze-" + pid + ".log");
  }
  const ScopedEnv env{{"TSO_LOG_FILE", "/var/log/x.log"}};
  // A path given outright is used as it is, without the process id.
  EXPECT_EQ(app::logFilePath(), "/var/log/x.log");
}

TEST(AnalysisHardwareProbe, FeaturesVendorsAndTheRunningMachine) {
  const std::uint32_t osxsave = 1u << 27, avx = 1u << 28, fma = 1u << 12, sse42 = 1u << 20, sse3 = 1u;
  // The CPU reports AVX, AVX2 and FMA, but the third word, the register state the system has
  // enabled, is 0x3 and lacks bit 2 for the AVX registers. All three must then read false, while
  // SSE4.2 and BMI2 do not depend on that state.
  const inference::CpuIdWords avxNotEnabled{osxsave | avx | fma | sse42 | sse3, 1u << 5 | 1u << 8, 0x3};
  const inference::CpuFeatureFlags flags = inference::cpuFeaturesFor(avxNotEnabled);
  EXPECT_FALSE(flags.avx);
  EXPECT_FALSE(flags.avx2);
  EXPECT_FALSE(flags.fma);
  EXPECT_TRUE(flags.sse42);
  EXPECT_TRUE(flags.bmi2);
  EXPECT_EQ(inference::cpuFeatureList(flags), "SSE3, SSE4.2, BMI2");
  // AVX-512 needs bits 5, 6 and 7 on top of bits 1 and 2. 0xE6 has all five, and 0x66 lacks bit 7.
  const inference::CpuIdWords wide{osxsave | avx, 1u << 16, 0xE6};
  EXPECT_TRUE(inference::cpuFeaturesFor(wide).avx512f);
  EXPECT_FALSE(inference::cpuFeaturesFor({osxsave | avx, 1u << 16, 0x66}).avx512f);
  EXPECT_EQ(inference::cpuFeatureList({}), "");

  EXPECT_EQ(inference::gpuVendorOf("AMD Radeon RX 7900"), inference::GpuVendor::Amd);
  // Letter case does not matter, and a product name is enough without its maker's name.
  EXPECT_EQ(inference::gpuVendorOf("raDEon Pro"), inference::GpuVendor::Amd);
  EXPECT_EQ(inference::gpuVendorOf("GeForce RTX 4090"), inference::GpuVendor::Nvidia);
  EXPECT_EQ(inference::gpuVendorOf("Intel(R) Arc(TM) A770"), inference::GpuVendor::Intel);
  EXPECT_EQ(inference::gpuVendorOf("Virtual Display"), inference::GpuVendor::Other);

  // This part reads the machine the test runs on, so it holds only on x86-64 and where the probe
  // lists no graphics card. The CPU name may be empty, but it must not begin or end with a space.
  const inference::HardwareInfo info = inference::probeHardware();
  EXPECT_GT(info.logicalCores, 0);
  EXPECT_GT(info.physicalCores, 0);
  EXPECT_GT(info.totalMemoryBytes, info.availableMemoryBytes);
  EXPECT_EQ(info.arch, "x86_64");
  EXPECT_TRUE(info.gpus.empty());
  EXPECT_EQ(info.cpuModel, inference::cpuBrandString());
  EXPECT_TRUE(info.cpuModel.empty() || (info.cpuModel.front() != ' ' && info.cpuModel.back() != ' '));
  EXPECT_GT(inference::performanceCoreCount(), 0);
}

// Gives each test a program folder of its own, with the recording client library and a handler
// file beside it. The client writes each call it gets to calls.log one level up, and calls()
// returns that text, or an empty string when nothing was written. A test has to set
// TSO_FAKE_CRASH_LOG to that path itself.
class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / inference::testing::uniqueName("tso-crash");
    std::filesystem::create_directories(folder_ / "program");
    // TSO_TEST_DIR must be set, since a std::string cannot be made from a null pointer. copy_file
    // throws when the library is not there, which fails the test before its body runs.
    std::filesystem::copy_file(std::string(std::getenv("TSO_TEST_DIR")) + "/crash-client/libsentry.so",
                               folder_ / "program" / "libsentry.so");
    std::ofstream(folder_ / "program" / "crashpad_handler") << "#!/bin/sh\n";
    settings_ = {"tso-analyze", "session-1", "onnx-cpu", "user-7", true, (folder_ / "program").string()};
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string calls() {
    std::ifstream file(folder_ / "calls.log");
    return {std::istreambuf_iterator<char>(file), {}};
  }

  std::filesystem::path folder_;
  app::CrashReporterSettings settings_;
};

TEST_F(CrashReports, TheClientBesideTheProgramReceivesTagsUsersAndEvents) {
  const std::string log = (folder_ / "calls.log").string();
  const std::string home = folder_.string();
  // HOME is the only base folder left, so the client's database has to appear below it.
  const ScopedEnv env{{"TSO_FAKE_CRASH_LOG", log.c_str()}, {"TSO_SENTRY_DSN", "https://k@example.invalid/1"},
                      {"LOCALAPPDATA", nullptr}, {"USERPROFILE", nullptr}, {"HOME", home.c_str()}};
  app::CrashReporter reporter = app::initCrashReporter(settings_);
  ASSERT_TRUE(reporter.enabled());
  // Tag values are cut to 200 characters, and each control character becomes one space, so "\r\n"
  // leaves two. A tag without a name is dropped.
  reporter.setTag("cpu.model", std::string(250, 'x'));
  reporter.setTag("multi", "a\r\nb");
  reporter.setTag("", "dropped");
  // The empty module is reported as "job", in the message as well as in the fingerprint, and
  // 2097152 bytes become 2 MB.
  inference::worker::JobErrorReport job{"MODEL_LOAD_FAILED", "", "onnx-cpu", "no model", "flac", 2097152, 12};
  reporter.reportJobError(job);
  // The second report shows that an empty extension and a size of 0 are left out of the event
  // instead of being sent as empty values.
  job.fileExtension.clear();
  job.fileSizeBytes = 0;
  job.module = "key";
  reporter.reportJobError(job);
  // An empty id removes the user set at the start.
  reporter.setUser("");
  reporter.reportMessage("unhandled exception: boom");
  reporter.close();
  // After close a call must do nothing; the expected text ends with "close".
  reporter.setTag("after", "close");

  const std::string expected =
      "init database=" + home + "/tessaro-sentry debug=1 dsn=https://k@example.invalid/1 handler=" + settings_.programFolder +
      "/crashpad_handler release=tessaro-inference@0.2.26 sessions=0 system=1\n"
      "tag component=tso-analyze\ntag build_rev=5d244e774061\ntag device=onnx-cpu\ntag worker_session=session-1\n"
      "user {\"id\":\"user-7\"}\n"
      "tag cpu.model=" + std::string(200, 'x') + "\ntag multi=a  b\n"
      "event {\"level\":1,\"logger\":\"tso-analyze\",\"message\":\"MODEL_LOAD_FAILED: job\",\"fingerprint\":"
      "[\"analyzer-job-error\",\"MODEL_LOAD_FAILED\",\"job\"],\"tags\":{\"job.code\":\"MODEL_LOAD_FAILED\","
      "\"job.module\":\"job\",\"job.device\":\"onnx-cpu\",\"job.file_ext\":\"flac\"},\"extra\":{\"message\":\"no model\","
      "\"job_id\":12,\"file_mb\":2}}\n"
      "event {\"level\":1,\"logger\":\"tso-analyze\",\"message\":\"MODEL_LOAD_FAILED: key\",\"fingerprint\":"
      "[\"analyzer-job-error\",\"MODEL_LOAD_FAILED\",\"key\"],\"tags\":{\"job.code\":\"MODEL_LOAD_FAILED\","
      "\"job.module\":\"key\",\"job.device\":\"onnx-cpu\"},\"extra\":{\"message\":\"no model\",\"job_id\":12}}\n"
      "user removed\n"
      "event {\"level\":2,\"logger\":\"tso-analyze\",\"message\":\"unhandled exception: boom\"}\nflush 2000\nclose\n";
  EXPECT_EQ(calls(), expected);
}

TEST_F(CrashReports, AnyMissingPieceLeavesReportsOff) {
  const std::string log = (folder_ / "calls.log").string();
  const std::string home = folder_.string();
  {
    // An empty DSN turns reports off although the library and the handler are in place.
    const ScopedEnv env{{"TSO_FAKE_CRASH_LOG", log.c_str()}, {"TSO_SENTRY_DSN", ""}};
    EXPECT_FALSE(app::initCrashReporter(settings_).enabled());
  }
  {
    // Without a base folder there is no place for the client's database. Unlike the log file, it
    // does not fall back to the current directory.
    const ScopedEnv env{{"TSO_FAKE_CRASH_LOG", log.c_str()}, {"TSO_SENTRY_DSN", nullptr}, {"LOCALAPPDATA", nullptr},
                        {"USERPROFILE", nullptr}, {"HOME", nullptr}};
    EXPECT_FALSE(app::initCrashReporter(settings_).enabled());
  }
  {
    // Here the client is loaded and its own start fails. The reporter must then count as disabled,
    // and the tag set on it must not reach the client.
    const ScopedEnv env{{"TSO_FAKE_CRASH_LOG", log.c_str()}, {"HOME", home.c_str()}, {"TSO_FAKE_CRASH_INIT_FAILS", "1"}};
    app::CrashReporter reporter = app::initCrashReporter(settings_);
    EXPECT_FALSE(reporter.enabled());
    reporter.setTag("a", "b");
  }
  std::filesystem::remove(folder_ / "program" / "crashpad_handler");
  {
    const ScopedEnv env{{"TSO_FAKE_CRASH_LOG", log.c_str()}, {"HOME", home.c_str()}};
    EXPECT_FALSE(app::initCrashReporter(settings_).enabled());
  }
  // A relative folder never loads a library through the search path.
  settings_.programFolder = "program";
  {
    const ScopedEnv env{{"TSO_FAKE_CRASH_LOG", log.c_str()}, {"HOME", home.c_str()}};
    EXPECT_FALSE(app::initCrashReporter(settings_).enabled());
  }
  // The log has collected all the cases: no tag got through, and the failed start shows that the
  // third case did reach the client.
  EXPECT_EQ(calls().find("tag "), std::string::npos) << calls();
  EXPECT_NE(calls().find("-> failed"), std::string::npos);
}
