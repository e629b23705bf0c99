#pragma once
// Builds the worker session from the options and runs it; the exit code: the session's own (0, 1,
// 2), or 1 without a session id or pipe name. When the session stopped while cancelled work still
// ran, the process ends here with that code.
#include <functional>
#include <memory>
#include <vector>

#include "analysis/app/worker_options.h"
#include "analysis/worker/worker_session.h"

namespace tessaro::inference::app {

std::int32_t runSession(const WorkerOptions& options, std::vector<std::unique_ptr<worker::IModule>> modules,
                        std::int32_t fftBackend, worker::ModuleFactory factory,
                        std::function<void(const std::string&)> onUserChanged,
                        std::function<void(const worker::JobErrorReport&)> onJobError, std::uint64_t totalMemoryBytes);

}  // namespace tessaro::inference::app
