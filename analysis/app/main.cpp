// The analysis program: started by the analysis add-on, one per analysis session. Prepares the
// process (priority, logging, crash reports, the machine's description), makes one instance of
// every module and runs the worker session until the host ends it. Exit codes: 0 after Shutdown,
// 1 when the channel failed or the command line lacks the session or pipe, 2 when the watchdog
// fired, 5 when the host could not be reached, 1 for any other failure.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "analysis/app/crash_reporter.h"
#include "analysis/app/run_session.h"
#include "analysis/app/worker_options.h"
#include "analysis/ipc/exception.h"
#include "analysis/worker/hardware_probe.h"
#include "analysis/worker/module_factory.h"
#include "analysis/worker/simd_level.h"
#include "platform/os/threads/thread_priority.h"

namespace inference = tessaro::inference;
using inference::Logger;

namespace {

// Kept for the process; nothing in this build reads it.
std::int32_t computeUnitsSetting = 0;

// Rounds to the nearest GiB by adding half of 1024 before dividing: 15974 MiB gives 16486 / 1024 =
// 16, and 500 MiB gives 0. The MiB count fits 32 bits for anything below 4 PiB.
std::string wholeGigabytes(std::uint64_t bytes) {
  return std::to_string((static_cast<std::uint32_t>(bytes / 1048576) + 512) / 1024);
}

// Runs whether or not reporting is active; without a client each setTag returns at once.
void setHardwareTags(inference::app::CrashReporter& reporter, std::int32_t laneConcurrency) {
  const inference::HardwareInfo info = inference::probeHardware();
  reporter.setTag("cpu.model", info.cpuModel);
  reporter.setTag("cpu.arch", info.arch);
  // Physical before logical cores, for example "8/16".
  reporter.setTag("cpu.cores", std::to_string(info.physicalCores) + "/" + std::to_string(info.logicalCores));
  reporter.setTag("cpu.features", inference::cpuFeatureList(info.features));
  reporter.setTag("cpu.simd", inference::simdLevelName(inference::detectSimdLevel()));
  // These three are x86 features, so on arm64 they are left out rather than sent as false.
  if (info.arch != "arm64") {
    reporter.setTag("cpu.avx", info.features.avx ? "true" : "false");
    reporter.setTag("cpu.avx2", info.features.avx2 ? "true" : "false");
    reporter.setTag("cpu.fma", info.features.fma ? "true" : "false");
  }
  reporter.setTag("memory.total_gb", wholeGigabytes(info.totalMemoryBytes));
  reporter.setTag("memory.free_gb", wholeGigabytes(info.availableMemoryBytes));
  // front() needs a non-empty list. Only the first GPU is described; the count tells whether there
  // are more.
  if (!info.gpus.empty()) {
    reporter.setTag("gpu.name", info.gpus.front().name);
    reporter.setTag("gpu.vram_mb", std::to_string(info.gpus.front().dedicatedVideoMemoryBytes / 1048576));
    reporter.setTag("gpu.count", std::to_string(info.gpus.size()));
  }
  reporter.setTag("lane_concurrency", std::to_string(laneConcurrency));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because on Linux the call changes the calling thread, and threads started later
  // inherit its nice value. Any other text leaves the priority alone.
  if (const char* priority = std::getenv("TSO_WORKER_PRIORITY"); priority != nullptr && std::strcmp(priority, "below-normal") == 0) {
    ::setpriority(PRIO_PROCESS, 0, tessaro::platform::os::niceValueOf(tessaro::platform::os::ThreadPriority::belowNormal));
  }
  inference::app::WorkerOptions options;
  try {
    options = inference::app::parseWorkerOptions(argc, argv);
  } catch (const inference::app::OptionError& error) {
    // The log file is not open yet, so this goes to stderr.
    std::cerr << "tso-analyze: " << error.what() << std::endl;
    return 1;
  }
  computeUnitsSetting = options.computeUnits;

  Logger& logger = Logger::instance();
  // Set before the first line is logged, so the chosen level already governs the start-up lines.
  logger.setLevel(options.logLevel);
  const std::string logPath = inference::app::logFilePath();
  logger.openFile(logPath);
  logger.log(Logger::Level::Info, "tso-analyze file logging -> {}", logPath);
  logger.log(Logger::Level::Info, "tso-analyze starting, build={}, session={}, models={}, device={}",
             inference::app::kBuildRevision, options.sessionId, options.modelsDir,
             inference::computeDeviceName(options.device));

  inference::app::CrashReporterSettings settings;
  settings.component = "tso-analyze";
  settings.sessionId = options.sessionId;
  settings.deviceName = inference::computeDeviceName(options.device);
  settings.userId = options.userId;
  settings.debug = options.logLevel == Logger::Level::Trace || options.logLevel == Logger::Level::Debug;
  // Set up before the modules are made, so a crash while making them can be reported. It must
  // outlive runSession, whose callbacks hold references to it.
  inference::app::CrashReporter reporter = inference::app::initCrashReporter(settings);
  setHardwareTags(reporter, options.laneConcurrency);

  std::vector<std::unique_ptr<inference::worker::IModule>> modules;
  // One instance of each is handed to the session, which also gets createModule itself to make
  // more by name.
  for (const char* name : {"beatgrid", "key", "phrases", "vocals", "fingerprint", "audioview", "tags", "veskfeatures",
                           "veskfeatures-energy"}) {
    modules.push_back(inference::worker::createModule(name));
  }
  int exitCode = 0;
  try {
    // When cancelled work is still running, runSession ends the process itself and nothing after
    // this call is executed. A missing session id or pipe name comes back as 1 from here, since
    // parsing does not check for them.
    exitCode = inference::app::runSession(
        options, std::move(modules), inference::worker::kFftBackendMkl, inference::worker::createModule,
        [&reporter](const std::string& user) { reporter.setUser(user); },
        [&reporter](const inference::worker::JobErrorReport& report) { reporter.reportJobError(report); },
        inference::probeHardware().totalMemoryBytes);
  } catch (const inference::IpcError& error) {
    // Handlers are tried in order, so this one stands before the general one; otherwise an
    // unreachable host could end with 1 instead of 5.
    logger.log(Logger::Level::Error, "tso-analyze cannot reach the host: {}", error.what());
    reporter.reportMessage(std::string("cannot reach the host: ") + error.what());
    exitCode = 5;
  } catch (const std::exception& error) {
    logger.log(Logger::Level::Error, "tso-analyze stopped on an exception: {}", error.what());
    reporter.reportMessage(std::string("unhandled exception: ") + error.what());
    exitCode = 1;
  }
  // The session is gone by now, so none of its callbacks can still use the reporter. The
  // destructor's own close then finds nothing to do.
  reporter.close();
  return exitCode;
}
