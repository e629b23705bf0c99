#include "analysis/app/run_session.h"

#include <cstdlib>

#include "analysis/import/audio_view_module.h"

namespace tessaro::inference::app {

std::int32_t runSession(const WorkerOptions& options, std::vector<std::unique_ptr<worker::IModule>> modules,
                        std::int32_t fftBackend, worker::ModuleFactory factory,
                        std::function<void(const std::string&)> onUserChanged,
                        std::function<void(const worker::JobErrorReport&)> onJobError, std::uint64_t totalMemoryBytes) {
  if (options.sessionId.empty() || options.pipeName.empty()) {
    Logger::instance().log(Logger::Level::Error, "Missing required args: --session and --pipe");
    return 1;
  }
  worker::WorkerSessionConfig config;
  config.sessionId = options.sessionId;
  config.pipeName = options.pipeName;
  config.modelsDir = options.modelsDir;
  config.device = options.device;
  config.watchdogTimeoutMs = options.watchdogTimeoutMs;
  config.laneConcurrency = options.laneConcurrency;
  config.laneConcurrencyByModule = options.laneConcurrencyByModule;
  config.onUserChanged = std::move(onUserChanged);
  config.onJobError = std::move(onJobError);
  config.totalMemoryBytes = totalMemoryBytes;
  worker::WorkerSession session(std::move(config), fftBackend, std::move(modules), std::move(factory));
  const std::int32_t code = session.run();
  if (session.leftWorkRunning()) {
    // The session could only be destroyed after its cancelled tasks end, which may take seconds of
    // work nobody waits for: the process ends now, its views blocks removed first.
    import::releaseAudioViewBlocks();
    std::_Exit(code);
  }
  return code;
}

}  // namespace tessaro::inference::app
