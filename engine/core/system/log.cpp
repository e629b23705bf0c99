#include "engine/core/system/log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engine/core/trace/signposts.h"

namespace tessaro::audio_engine::core {
namespace {

constexpr LogLevel kThreshold = LogLevel::info;

struct SinkState {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
};

// Never destroyed: threads may log while the process exits.
SinkState& sinkState() {
  static SinkState* state = new SinkState;
  return *state;
}

void releaseSinkAtExit() {
  SinkState& state = sinkState();
  std::shared_ptr<const LogSink> released;
  std::lock_guard lock(state.mutex);
  released.swap(state.sink);
}

// Module load: the sink first, then the signposts, which read their switch once.
struct ModuleInitialisation {
  ModuleInitialisation() {
    SinkState& state = sinkState();
    {
      std::lock_guard lock(state.mutex);
      state.sink = std::make_shared<const LogSink>(defaultLogSink);
    }
    std::atexit(releaseSinkAtExit);
    initSignposts();
  }
};
const ModuleInitialisation moduleInitialisation;

}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
  }
  return "?";
}

bool logEnabled(LogLevel level) {
  return static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(kThreshold);
}

void log(LogLevel level, std::string_view text) {
  if (!logEnabled(level)) return;
  std::shared_ptr<const LogSink> sink;
  {
    SinkState& state = sinkState();
    std::lock_guard lock(state.mutex);
    sink = state.sink;
  }
  // Called outside the lock so that a slow or re-entrant sink blocks nobody else.
  if (sink && *sink) (*sink)(level, text);
}

void defaultLogSink(LogLevel level, std::string_view text) {
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  std::fprintf(stderr, "[audio-engine] %s: %.*s\n", logLevelName(level), length, text.data());
}

}  // namespace tessaro::audio_engine::core
